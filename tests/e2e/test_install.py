"""Installing quenvo-cli: the files `cmake --install` lays out, the man page, the completion, the .deb."""

import gzip
import os
import re
import subprocess
import tempfile
import unittest

from harness import BINARY, USAGE, base_environment

MAN_PAGE = "share/man/man1/quenvo-cli.1.gz"
COMPLETION = "share/bash-completion/completions/quenvo-cli"
INSTALLED = {"bin/quenvo-cli", MAN_PAGE, COMPLETION}


def build_dir():
    """The build tree that made the binary under test: the nearest parent holding CMakeCache.txt."""
    directory = os.path.dirname(os.path.abspath(BINARY))
    while not os.path.exists(os.path.join(directory, "CMakeCache.txt")):
        parent = os.path.dirname(directory)
        if parent == directory:
            raise unittest.SkipTest(f"no CMake build tree above {BINARY}")
        directory = parent
    return directory


def run(argv, **kwargs):
    done = subprocess.run(argv, capture_output=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{argv} failed ({done.returncode}):\n{done.stdout.decode()}{done.stderr.decode()}")
    return done


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BINARY:
            raise unittest.SkipTest("QUENVO_BIN is not set")
        cls.scratch = tempfile.TemporaryDirectory(prefix="quenvo-install-")
        cls.prefix = os.path.join(cls.scratch.name, "prefix")
        run(["cmake", "--install", build_dir(), "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def installed(self, relative):
        return os.path.join(self.prefix, relative)

    def test_layout(self):
        found = {os.path.relpath(os.path.join(root, name), self.prefix)
                 for root, _, names in os.walk(self.prefix) for name in names}
        self.assertEqual(found, INSTALLED)
        self.assertTrue(os.access(self.installed("bin/quenvo-cli"), os.X_OK))

    def test_installed_binary_runs(self):
        done = subprocess.run([self.installed("bin/quenvo-cli"), "help"], capture_output=True,
                              env=base_environment(), cwd=self.scratch.name)
        self.assertEqual((done.stdout, done.stderr, done.returncode), (USAGE, b"", 0))

    def test_man_page_renders_without_warnings(self):
        with open(self.installed(MAN_PAGE), "rb") as f:
            source = gzip.decompress(f.read())
        checked = subprocess.run(["groff", "-k", "-man", "-ww", "-z"], input=source, capture_output=True)
        self.assertEqual((checked.returncode, checked.stderr.decode()), (0, ""))

        text = run(["groff", "-k", "-man", "-Tutf8", "-P-cbou"], input=source,
                   env={**base_environment(), "LC_ALL": "C.UTF-8"}).stdout.decode()
        for section in ("NOME", "SINOPSE", "DESCRIÇÃO", "COMANDOS", "SAÍDA", "STATUS DE SAÍDA",
                        "AMBIENTE", "ARQUIVOS", "EXEMPLOS"):
            self.assertRegex(text, rf"(?m)^{section}$")
        # The synopsis names each command's arguments as the usage text does.
        for line in USAGE.decode().splitlines()[1:4]:
            words = line.replace("<", "").replace(">", "").split()
            self.assertIn(" ".join(words), re.sub(r"[\[\]]", "", text))
        for name in ("TORVELIN_API_KEY", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                     "SSL_CERT_FILE", "SSL_CERT_DIR", ".env", "ID: ", "status=", "SUCESSO "):
            self.assertIn(name, text)

    def test_completion_offers_the_command_words(self):
        script = (f"source {self.installed(COMPLETION)}\n"
                  'complete -p quenvo-cli >/dev/null || exit 3\n'
                  'for typed in "" ch w pix; do\n'
                  '  COMP_WORDS=(quenvo-cli "$typed"); COMP_CWORD=1; _quenvo_cli; echo "$typed:${COMPREPLY[*]}"\n'
                  "done\n"
                  'COMP_WORDS=(quenvo-cli pix ""); COMP_CWORD=2; _quenvo_cli; echo "arg:${COMPREPLY[*]}"\n')
        out = run(["bash", "--norc", "--noprofile", "-c", script]).stdout.decode().splitlines()
        self.assertEqual(out, [":pix checkpix withdraw help --help -h", "ch:checkpix", "w:withdraw",
                               "pix:pix", "arg:"])


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BINARY:
            raise unittest.SkipTest("QUENVO_BIN is not set")
        cls.scratch = tempfile.TemporaryDirectory(prefix="quenvo-deb-")
        config = os.path.join(build_dir(), "CPackConfig.cmake")
        run(["cpack", "-G", "DEB", "--config", config, "-B", cls.scratch.name], cwd=cls.scratch.name)
        debs = [name for name in os.listdir(cls.scratch.name) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.scratch.name, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().strip()

    def test_contents(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.decode()
        files = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
                 if not line.startswith("d")}
        self.assertEqual(files, {"usr/" + path for path in INSTALLED})

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "quenvo-cli")
        self.assertRegex(os.path.basename(self.deb), r"^quenvo-cli_[0-9.]+_[a-z0-9]+\.deb$")
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = {d.split()[0] for d in depends}
        # libcurl and ICU are loaded at run time, so they must be declared; libc comes from linking.
        self.assertIn("libcurl4 (>= 7.85.0)", depends)
        self.assertTrue(any(re.fullmatch(r"libicu\d+", n) for n in names), depends)
        self.assertIn("libc6", names)
        self.assertIn("ca-certificates", self.field("Recommends"))

    def test_info_lists_the_package(self):
        info = run(["dpkg-deb", "-I", self.deb]).stdout.decode()
        self.assertRegex(info, r"(?m)^ Depends: .*libcurl4")
        self.assertRegex(info, r"(?m)^ Description: \S")


if __name__ == "__main__":
    unittest.main()
