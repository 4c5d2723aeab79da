"""Installing quenvo-cli: the files `cmake --install` lays out, the man page, the completion, the .deb."""

import gzip
import os
import re
import subprocess
import tempfile
import unittest

from harness import BINARY, USAGE, base_environment, require_binary

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
MAN_PAGE = "share/man/man1/quenvo-cli.1.gz"
COMPLETION = "share/bash-completion/completions/quenvo-cli"
COPYRIGHT = "share/doc/quenvo-cli/copyright"
CHANGELOG = "share/doc/quenvo-cli/changelog.gz"
INSTALLED = {"bin/quenvo-cli", MAN_PAGE, COMPLETION, COPYRIGHT, CHANGELOG}


def build_dir():
    """The build tree that made the binary under test: the nearest parent holding CMakeCache.txt."""
    directory = os.path.dirname(os.path.abspath(BINARY))
    while not os.path.exists(os.path.join(directory, "CMakeCache.txt")):
        parent = os.path.dirname(directory)
        if parent == directory:
            raise AssertionError(f"no CMake build tree above {BINARY}")
        directory = parent
    return directory


def project_version():
    """The version in CMake's project() call, as the build tree's cache records it."""
    with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
        return re.search(r"(?m)^CMAKE_PROJECT_VERSION:STATIC=(.+)$", f.read()).group(1)


def api_host():
    """The host name of the API base URL that the client is built with."""
    for root, _, names in os.walk(SOURCE_DIR):
        for name in names:
            if name.endswith(".h"):
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    found = re.search(r'apiBaseURL = "https://([^/"]+)', f.read())
                if found:
                    return found.group(1)
    raise AssertionError(f"no apiBaseURL under {SOURCE_DIR}")


def section_lines(text, title):
    """The lines of a rendered man page section, without their indentation."""
    body = re.search(rf"(?ms)^{title}\n(.*?)^\S", text).group(1)
    return [line.strip() for line in body.splitlines() if line.strip()]


def run(argv, **kwargs):
    done = subprocess.run(argv, capture_output=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{argv} failed ({done.returncode}):\n{done.stdout.decode()}{done.stderr.decode()}")
    return done


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_binary()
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
        footer = text.rstrip().splitlines()[-1].split()
        self.assertEqual(footer[:2], ["quenvo-cli", project_version()], footer)
        sections = re.findall(r"(?m)^(\S.*)$", text)[1:-1]
        self.assertEqual(sections, ["NOME", "SINOPSE", "DESCRIÇÃO", "COMANDOS", "SAÍDA", "STATUS DE SAÍDA", "AMBIENTE",
                                    "ARQUIVOS", "REDE", "SEGURANÇA", "EXEMPLOS", "BUGS", "VEJA TAMBÉM"])
        synopsis = section_lines(text, "SINOPSE")
        self.assertEqual(synopsis, ["quenvo-cli pix valor [descrição [segundos]]",
                                    "quenvo-cli withdraw valor tipo_de_chave chave [descrição]",
                                    "quenvo-cli checkpix pix_id",
                                    "quenvo-cli help | -h | --help"])
        # One word for each argument of the usage text, in the same order of commands.
        for usage_line, synopsis_line in zip(USAGE.decode().splitlines()[1:4], synopsis):
            self.assertEqual(usage_line.split()[:2], synopsis_line.split()[:2])
            self.assertEqual(usage_line.count("<"), len(synopsis_line.split()) - 2, synopsis_line)
        for name in ("TORVELIN_API_KEY", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                     "SSL_CERT_FILE", "SSL_CERT_DIR", ".env", "ID: ", "status=", "SUCESSO ", api_host(),
                     "15 segundos"):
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
        require_binary()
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
        self.assertEqual(self.field("Version"), project_version())
        self.assertRegex(os.path.basename(self.deb), rf"^quenvo-cli_{re.escape(project_version())}_[a-z0-9]+\.deb$")
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = {d.split()[0] for d in depends}
        # libcurl is loaded at run time, so it must be declared; ICU and libc come from linking.
        self.assertIn("libcurl4 (>= 7.85.0)", depends)
        self.assertTrue(any(re.fullmatch(r"libicu\d+", n) for n in names), depends)
        self.assertIn("libc6", names)
        self.assertIn("ca-certificates", self.field("Recommends"))

    def test_changelog_starts_with_this_version(self):
        listing = run(["dpkg-deb", "--fsys-tarfile", self.deb]).stdout
        changelog = run(["tar", "-xOf", "-", "./usr/share/doc/quenvo-cli/changelog.gz"], input=listing).stdout
        first = gzip.decompress(changelog).decode().splitlines()[0]
        self.assertEqual(first, f"quenvo-cli ({project_version()}) unstable; urgency=medium")

    def test_lintian_reports_no_error_or_warning(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb], capture_output=True)
        report = done.stdout.decode()
        self.assertEqual([line for line in report.splitlines() if line.startswith(("E:", "W:"))], [], report)
        self.assertEqual(done.returncode, 0, report + done.stderr.decode())

    def test_info_lists_the_package(self):
        info = run(["dpkg-deb", "-I", self.deb]).stdout.decode()
        self.assertRegex(info, r"(?m)^ Depends: .*libcurl4")
        self.assertRegex(info, r"(?m)^ Description: \S")


if __name__ == "__main__":
    unittest.main()
