"""The helper scripts: install-deps's groups and what it says when it cannot install; run-fuzzers' usage and
its refusal of a target without seeds or dictionary; test-debian's usage (test-debian is never let as far as
debootstrap here)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import SOURCE_ROOT

SCRIPT = os.path.join(SOURCE_ROOT, "scripts", "install-deps")
MISSING = "quenvo-no-such-package"


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="quenvo-install-deps-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        # A copy whose sandbox group wants a package that no machine has.
        self.copy = os.path.join(self.scratch, "install-deps")
        with open(SCRIPT) as f:
            text = f.read().replace("sandbox=(", f"sandbox=({MISSING} ", 1)
        with open(self.copy, "w") as f:
            f.write(text)
        os.chmod(self.copy, 0o755)
        os.chmod(self.scratch, 0o755)
        # A PATH with the tools the script uses, and no sudo.
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for tool in ("bash", "dpkg-query", "grep", "id", "sed"):
            found = shutil.which(tool)
            assert found is not None, tool
            os.symlink(found, os.path.join(self.bin, tool))

    def run_as_user(self, *args: str) -> tuple[int, bytes, bytes]:
        """Runs the copy as an ordinary user: nobody when the tests run as root."""
        argv = [self.copy, *args]
        if os.getuid() == 0:
            setpriv = shutil.which("setpriv")
            assert setpriv is not None, "no setpriv to run as another user"
            argv = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", *argv]
        done = subprocess.run(argv, capture_output=True, env={"PATH": self.bin, "LC_ALL": "C.UTF-8"}, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_an_ordinary_user_without_sudo_is_told_what_to_run(self):
        self.assertEqual(self.run_as_user("sandbox"), (1, b"", (
            f"install-deps: missing packages: {MISSING}\n"
            "install-deps: they can be installed only as root, and sudo is not available; as root, run:\n"
            f"  apt-get update && apt-get install --no-install-recommends {MISSING}\n").encode()))

    def test_through_sudo_apt_get_still_runs_without_questions(self):
        # A sudo that, as the real one, hands the command a fresh environment but for the assignments
        # given on its command line; an apt-get that writes down what it was run with.
        record = os.path.join(self.scratch, "record")
        os.mkdir(record)
        os.chmod(record, 0o777)
        fakes = {"sudo": '#!/bin/bash\nexec env -i PATH="$PATH" "$@"\n',
                 "apt-get": f'#!/bin/bash\necho "${{DEBIAN_FRONTEND-unset}} $*" >> {record}/apt-get\n'}
        for name, text in fakes.items():
            with open(os.path.join(self.bin, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(self.bin, name), 0o755)
        os.symlink(must_which("env"), os.path.join(self.bin, "env"))
        status, _, err = self.run_as_user("sandbox")
        self.assertEqual((status, err), (0, f"install-deps: installing {MISSING}\n".encode()))
        with open(os.path.join(record, "apt-get")) as f:
            calls = f.read().splitlines()
        self.assertEqual([call.split()[0] for call in calls], ["noninteractive", "noninteractive"], calls)
        self.assertIn(f"install -y --no-install-recommends {MISSING}", calls[1])

    def test_groups(self):
        self.assertEqual(self.run_as_user("build"), (0, b"", b""))   # installed already: nothing to do
        status, out, err = self.run_as_user("help")
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"sandbox   running the sandbox service", out)
        self.assertEqual(self.run_as_user("build", "docs"),
                         (2, b"", b"install-deps: unknown group: docs "
                                  b"(groups: build, sandbox, package, test, proxy, fuzz, bench, profile, all)\n"))


def must_which(tool: str) -> str:
    found = shutil.which(tool)
    assert found is not None, tool
    return found


SKIPPING_MODULE = """\
import unittest

class Ran(unittest.TestCase):
    def test_passes(self):
        pass

    def test_skips(self):
        self.skipTest("squid is not installed")

    def test_skips_one_row(self):
        for row in ("first", "second"):
            with self.subTest(row=row):
                if row == "second":
                    self.skipTest("no encoder for br here")

    def test_left_out_of_this_build(self):
        self.skipTest("not in this build: the sanitizers' allocator cannot be replaced")


class NotRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest("a network namespace needs root")

    def test_never_runs(self):
        raise AssertionError("ran")
"""
SKIPPING_PROJECT = """\
cmake_minimum_required(VERSION 3.20)
project(skipping NONE)
enable_testing()
add_test(NAME python.skipping COMMAND {python} -B {runner} --skips ${{CMAKE_BINARY_DIR}}/Testing/skipped skipping
         WORKING_DIRECTORY ${{CMAKE_SOURCE_DIR}})
add_test(NAME unit.Suite.Skipped COMMAND sh -c "echo 'a_test.cpp:3: Skipped'; echo 'no terminal here'; echo '[  SKIPPED ] Suite.Skipped'")
set_tests_properties(unit.Suite.Skipped PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME unit.Suite.Passes COMMAND true)
"""


class SkipReportTest(unittest.TestCase):
    def test_every_skip_is_named_with_its_reason_and_fails_under_ci(self):
        with tempfile.TemporaryDirectory(prefix="quenvo-skip-report-") as scratch:
            source, tree = os.path.join(scratch, "source"), os.path.join(scratch, "build")
            os.mkdir(source)
            with open(os.path.join(source, "skipping.py"), "w") as f:
                f.write(SKIPPING_MODULE)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write(SKIPPING_PROJECT.format(python=sys.executable,
                                                runner=os.path.join(SOURCE_ROOT, "tests", "unittest_run.py")))
            subprocess.run(["cmake", "-S", source, "-B", tree], check=True, capture_output=True, timeout=120)
            done = subprocess.run(["ctest", "--test-dir", tree, "--output-junit", os.path.join(tree, "Testing", "junit.xml")],
                                  capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout.decode())
            report = [sys.executable, "-B", os.path.join(SOURCE_ROOT, "tests", "skip_report.py")]
            expected = (
                "== left out of one kind of build by design (1):\n"
                f"  {tree}: skipping.Ran.test_left_out_of_this_build: the sanitizers' allocator cannot be replaced\n"
                "== skipped (5):\n"
                f"  {tree}: unit.Suite.Skipped: no terminal here\n"
                f"  {tree}: setUpClass (skipping.NotRun): a network namespace needs root\n"
                f"  {tree}: skipping.Ran.test_skips: squid is not installed\n"
                f"  {tree}: skipping.Ran.test_skips_one_row (row='second'): no encoder for br here\n"
                "  the fuzz targets: clang++ not found\n")
            for ci, status, last in (("", 0, ""), ("true", 1, "skip_report: CI=true and 5 skipped: an install step "
                                                            "is missing\n")):
                with self.subTest(ci=ci):
                    done = subprocess.run([*report, "--step", "the fuzz targets: clang++ not found", tree],
                                          capture_output=True, env={**os.environ, "CI": ci}, timeout=60)
                    self.assertEqual((done.returncode, done.stdout.decode(), done.stderr), (status, expected + last, b""))
            # Nothing skipped but by design: the run passes under CI too.
            os.remove(os.path.join(tree, "Testing", "junit.xml"))
            with open(os.path.join(tree, "Testing", "skipped", "skipping.skipped"), "w") as f:
                f.write("skipping.Ran.test_left_out_of_this_build\tnot in this build: sanitizers\n")
            done = subprocess.run([*report, tree], capture_output=True, env={**os.environ, "CI": "true"}, timeout=60)
            self.assertEqual((done.returncode, done.stdout.decode()), (0, (
                f"== left out of one kind of build by design (1):\n  {tree}: skipping.Ran.test_left_out_of_this_build: "
                "sanitizers\n== no test was skipped\n")))


class RunFuzzersTest(unittest.TestCase):
    def test_usage_and_bad_arguments(self):
        script = os.path.join(SOURCE_ROOT, "scripts", "run-fuzzers")
        usage = subprocess.run([script, "--help"], capture_output=True, timeout=60)
        self.assertEqual((usage.returncode, usage.stderr), (0, b""))
        self.assertTrue(usage.stdout.startswith(b"Usage: scripts/run-fuzzers BUILD_DIR [SECONDS]\n"))
        cases = [
            ((), usage.stdout),
            (("/nonexistent",), b"run-fuzzers: no such build directory: /nonexistent\n"),
            ((SOURCE_ROOT, "soon"), b'run-fuzzers: SECONDS must be a whole number above zero, not "soon"\n'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([script, *args], capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (2, b"", message))

    def test_target_without_seeds_or_dictionary_is_refused_before_any_runs(self):
        build = tempfile.TemporaryDirectory(prefix="quenvo-run-fuzzers-")
        self.addCleanup(build.cleanup)
        ran = os.path.join(build.name, "ran")
        target = os.path.join(build.name, "unseeded_fuzzer")
        with open(target, "w", encoding="utf-8") as file:
            file.write(f"#!/bin/sh\ntouch {ran}\n")
        os.chmod(target, 0o755)
        script = os.path.join(SOURCE_ROOT, "scripts", "run-fuzzers")
        done = subprocess.run([script, build.name, "1"], capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (1, b"", (
            b"run-fuzzers: unseeded_fuzzer has no seed inputs in fuzz/corpus/unseeded_fuzzer/\n"
            b"run-fuzzers: unseeded_fuzzer has no dictionary fuzz/dict/unseeded_fuzzer.dict\n")))
        self.assertFalse(os.path.exists(ran))


class TestDebianTest(unittest.TestCase):
    SCRIPT = os.path.join(SOURCE_ROOT, "scripts", "test-debian")

    def run_script(self, *args, as_nobody=False):
        argv = [self.SCRIPT, *args]
        if as_nobody:
            # A copy that nobody can reach: the source tree may sit in a home of mode 700.
            scratch = tempfile.TemporaryDirectory(prefix="quenvo-test-debian-")
            self.addCleanup(scratch.cleanup)
            os.chmod(scratch.name, 0o755)
            os.mkdir(os.path.join(scratch.name, "scripts"), 0o755)
            argv[0] = shutil.copy(self.SCRIPT, os.path.join(scratch.name, "scripts"))
        if as_nobody and os.getuid() == 0:
            argv = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", *argv]
        done = subprocess.run(argv, capture_output=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_usage_and_bad_arguments(self):
        status, usage, err = self.run_script("--help")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(usage.startswith(b"Usage: scripts/test-debian RELEASE\n"), usage)
        self.assertIn(b"bookworm (Debian 12) or trixie (Debian 13)", usage)
        cases = [
            ((), usage),
            (("sid",), b"test-debian: unknown release: sid (releases: bookworm, trixie)\n"),
            (("bookworm", "trixie"), usage),
            (("trixie", "benchmarks"), usage),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_script(*args), (2, b"", message))

    def test_an_ordinary_user_is_told_it_needs_root(self):
        for args in (("trixie",), ("bookworm", "bench"), ("trixie", "bench", "--pairs", "5")):
            with self.subTest(args=args):
                self.assertEqual(self.run_script(*args, as_nobody=True),
                                 (1, b"", b"test-debian: debootstrap and chroot need root; run it as root\n"))


if __name__ == "__main__":
    unittest.main()
