"""scripts/sandbox building its own quenvo-cli: a broken build tree recovers, parallel first runs build once."""

import os
import unittest

from harness import SOURCE_ROOT, base_environment
from sandbox_case import SandboxScriptCase, charge_id


class BuildTest(SandboxScriptCase):
    def test_parallel_runs_on_a_tree_left_by_an_interrupted_configure(self):
        tree = os.path.join(self.scratch, "tree")
        os.mkdir(tree)
        # What an interrupted first configure leaves: a cache, no Makefile.
        with open(os.path.join(tree, "CMakeCache.txt"), "w") as f:
            f.write(f"CMAKE_HOME_DIRECTORY:INTERNAL={SOURCE_ROOT}\n")
        env = {**base_environment(), "QUENVO_SANDBOX_DIR": self.sandbox_dir, "QUENVO_SANDBOX_BUILD": tree,
               "QUENVO_SANDBOX_PAY_AFTER": "never", "TMPDIR": self.tmp, "CMAKE_BUILD_PARALLEL_LEVEL": "4"}
        runs = self.at_once([("pix", str(n)) for n in range(1, 5)], env=env)
        self.assertEqual([status for status, _, _ in runs], [0] * 4, runs)
        self.assertEqual(len({charge_id(out) for _, out, _ in runs}), 4)
        notices = b"".join(err for _, _, err in runs)
        self.assertEqual(notices, f"scripts/sandbox: {tree} is unusable (an interrupted or failed configure); "
                                  "building it afresh\n".encode())
        self.assertTrue(os.access(os.path.join(tree, "quenvo-cli"), os.X_OK))

        # Later runs find the binary up to date and say nothing; the charges outlive the tree.
        status, out, err = self.sandbox("checkpix", charge_id(runs[0][1]), env=env)
        self.assertEqual((status, out, err), (0, b"status=PENDING\n", b""))
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
