"""The self-removing file lock: one holder at a time, even while holders remove the file, and nothing left."""

import os
import tempfile
import threading
import unittest

from quenvo_fake.file_lock import exclusive


class ExclusiveTest(unittest.TestCase):
    def test_holders_take_turns_and_leave_no_file(self):
        directory = tempfile.TemporaryDirectory(prefix="quenvo-lock-")
        self.addCleanup(directory.cleanup)
        lock, counter = os.path.join(directory.name, "lock"), os.path.join(directory.name, "counter")
        with open(counter, "w") as f:
            f.write("0")

        def add(times: int) -> None:
            for _ in range(times):
                with exclusive(lock):     # a read, a pause and a write: lost updates show any overlap
                    with open(counter) as f:
                        value = int(f.read())
                    os.sched_yield()
                    with open(counter, "w") as f:
                        f.write(str(value + 1))

        threads = [threading.Thread(target=add, args=(100,)) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        with open(counter) as f:
            self.assertEqual(int(f.read()), 800)
        self.assertEqual(os.listdir(directory.name), ["counter"])


if __name__ == "__main__":
    unittest.main()
