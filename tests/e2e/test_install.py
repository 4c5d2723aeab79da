"""Installing quenvo-cli: the files `cmake --install` lays out, the man page, the completion, the .deb."""

import gzip
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
from collections.abc import Sequence
from typing import Any

from harness import (BINARY, SOURCE_ROOT, USAGE, base_environment, must, not_in_this_build, project_version,
                     require_binary)
from net_namespace import namespace_prefix

SOURCE_DIR = os.path.join(SOURCE_ROOT, "src")
MAN_PAGE = "share/man/man1/quenvo-cli.1.gz"
COMPLETIONS = {
    "bash": "share/bash-completion/completions/quenvo-cli",
    "zsh": "share/zsh/vendor-completions/_quenvo-cli",
    "fish": "share/fish/vendor_completions.d/quenvo-cli.fish",
}


def docs(package):
    """The copyright and changelog that every Debian package has in its own doc directory."""
    return {f"share/doc/{package}/copyright", f"share/doc/{package}/changelog.gz"}


SANDBOX_MODULES = ("__init__", "__main__", "answers", "authority", "brcode", "cli", "file_lock", "http1",
                   "http_types", "launcher", "sandbox", "sandbox_command", "service", "sockets", "wire")
SANDBOX_COMPLETIONS = {
    "bash": "share/bash-completion/completions/quenvo-sandbox",
    "zsh": "share/zsh/vendor-completions/_quenvo-sandbox",
    "fish": "share/fish/vendor_completions.d/quenvo-sandbox.fish",
}
# What each package holds (under /usr); `cmake --install` lays out both.
CLIENT = {"bin/quenvo-cli", MAN_PAGE, *COMPLETIONS.values(), *docs("quenvo-cli")}
SANDBOX = {"bin/quenvo-sandbox", "share/man/man1/quenvo-sandbox.1.gz", *SANDBOX_COMPLETIONS.values(),
           *docs("quenvo-sandbox"), *(f"share/quenvo-cli/quenvo_fake/{name}.py" for name in SANDBOX_MODULES)}
# Under any other prefix (/usr/local), the zsh completions go where zsh looks there.
ZSH_UNDER_USR, ZSH_ELSEWHERE = "share/zsh/vendor-completions/", "share/zsh/site-functions/"


def elsewhere(path: str) -> str:
    """Where `path`, as the packages have it under /usr, is installed under another prefix."""
    return ZSH_ELSEWHERE + path.removeprefix(ZSH_UNDER_USR) if path.startswith(ZSH_UNDER_USR) else path


INSTALLED = {elsewhere(path) for path in CLIENT | SANDBOX}

# What a completion offers for a command line typed up to the cursor, in every shell.
COMMAND_WORDS = ["--help", "-h", "checkpix", "help", "pix", "withdraw"]
KEY_TYPES = ["CNPJ", "CPF", "EMAIL", "PHONE", "RANDOM"]
COMPLETION_CASES: list[tuple[str, list[str]]] = [
    ("quenvo-cli ", COMMAND_WORDS),
    ("quenvo-cli ch", ["checkpix"]),
    ("quenvo-cli w", ["withdraw"]),
    ("quenvo-cli -", ["--help", "-h"]),
    ("quenvo-cli withdraw 10 ", KEY_TYPES),
    ("quenvo-cli withdraw 10,50 C", ["CNPJ", "CPF"]),
    ("quenvo-cli withdraw 10 em", ["EMAIL"]),   # the program upper-cases the type
    ("quenvo-cli withdraw ", []),
    ("quenvo-cli withdraw 10 EMAIL ", []),
    ("quenvo-cli withdraw 10 EMAIL a@b.c ", []),
    ("quenvo-cli pix 10 ", []),
    ("quenvo-cli checkpix ", []),
]
SANDBOX_WORDS = ["--help", "-h", "env", "help", "pay", "reset", "run", "shell", "start", "status", "stop"]
SANDBOX_COMPLETION_CASES: list[tuple[str, list[str]]] = [
    ("quenvo-sandbox ", SANDBOX_WORDS),
    ("quenvo-sandbox st", ["start", "status", "stop"]),
    ("quenvo-sandbox start -", ["--fish", "--pay-after"]),
    ("quenvo-sandbox start --pay-after ", ["never"]),
    ("quenvo-sandbox stop -", ["--fish"]),
    ("quenvo-sandbox pay ", []),
    # After run, the command's own completion.
    ("quenvo-sandbox run quenvo-c", ["quenvo-cli"]),
    ("quenvo-sandbox run quenvo-cli ch", ["checkpix"]),
    ("quenvo-sandbox run quenvo-cli withdraw 10 C", ["CNPJ", "CPF"]),
]
# Command names come to zsh's compadd from its hash of commands (-k), which the capture below cannot see.
NOT_CAPTURED_IN_ZSH = {"quenvo-sandbox run quenvo-c"}
# What each shell knows the completion functions by.
COMPLETION_FUNCTIONS = {"quenvo-cli": ("_quenvo_cli", "_quenvo-cli"), "quenvo-sandbox": ("_quenvo_sandbox",
                                                                                          "_quenvo-sandbox")}

# zsh has no batch completion: an interactive zsh on a pseudo-terminal gets the line and a tab, and a
# wrapper of compadd writes the matches to a file.
ZSH_SETUP = r"""
PROMPT=
fpath=($COMPLETIONS $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -O hits "$@"
  (( $#hits )) && print -rl -- $hits >> $CAPTURE
  builtin compadd "$@"
}
capture-done() { print -r -- "${_comps[$PROGRAM]}" > $CAPTURE.done; exit }
comppostfuncs=(capture-done)
bindkey '^I' complete-word
print ready
"""
ZSH_DRIVER = r"""
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "source ${(q)SETUP}"
zpty -r z line '*ready*'
zpty -w -n z "$1"$'\t'
while zpty -r z line; do :; done
"""


def build_dir(binary: str | None = None) -> str:
    """The build tree that made the binary under test: the nearest parent holding CMakeCache.txt."""
    directory = os.path.dirname(os.path.abspath(binary or BINARY))
    while not os.path.exists(os.path.join(directory, "CMakeCache.txt")):
        parent = os.path.dirname(directory)
        if parent == directory:
            raise AssertionError(f"no CMake build tree above {BINARY}")
        directory = parent
    return directory


def api_host() -> str:
    """The host name of the API base URL that the client is built with."""
    for root, _, names in os.walk(SOURCE_DIR):
        for name in names:
            if name.endswith(".h"):
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    found = re.search(r'apiBaseURL = "https://([^/"]+)', f.read())
                if found:
                    return found.group(1)
    raise AssertionError(f"no apiBaseURL under {SOURCE_DIR}")


def ascii_warnings(source: bytes) -> str:
    """What groff says rendering a man page as man does on a terminal without UTF-8 (the C locale)."""
    done = subprocess.run(["groff", "-k", "-mtty-char", "-man", "-Tascii", "-ww", "-z"], input=source,
                          capture_output=True)
    return done.stderr.decode() + ("" if done.returncode == 0 else f"status {done.returncode}")


def section_lines(text: str, title: str) -> list[str]:
    """The lines of a rendered man page section, without their indentation."""
    body = must(re.search(rf"(?ms)^{title}\n(.*?)^\S", text)).group(1)
    return [line.strip() for line in body.splitlines() if line.strip()]


def run(argv: Sequence[str], **kwargs: Any) -> "subprocess.CompletedProcess[bytes]":
    done: subprocess.CompletedProcess[bytes] = subprocess.run(argv, capture_output=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{argv} failed ({done.returncode}):\n{done.stdout.decode()}{done.stderr.decode()}")
    return done


# The umask of a normal user on Debian 13, under which the install and the packages must come out as
# under root's 0022.
USER_UMASK = 0o002


class InstalledTreeCase(unittest.TestCase):
    """Installs the build once for the class, with cmake --install under a group-writable umask, into
    `prefix` inside `scratch`."""
    scratch: tempfile.TemporaryDirectory[str]
    prefix: str

    @classmethod
    def setUpClass(cls):
        require_binary()
        cls.scratch = tempfile.TemporaryDirectory(prefix="quenvo-install-")
        cls.prefix = os.path.join(cls.scratch.name, "prefix")
        run(["cmake", "--install", build_dir(), "--prefix", cls.prefix], umask=USER_UMASK)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


class InstallTest(InstalledTreeCase):
    def installed(self, relative: str) -> str:
        return os.path.join(self.prefix, relative)

    def test_layout(self):
        found = {os.path.relpath(os.path.join(root, name), self.prefix)
                 for root, _, names in os.walk(self.prefix) for name in names}
        self.assertEqual(found, INSTALLED)
        # The modes Debian expects, whatever the umask: programs and directories 0755, the rest 0644.
        paths = [os.path.join(root, name) for root, dirs, names in os.walk(self.prefix) for name in [*dirs, *names]]
        modes = {os.path.relpath(path, self.prefix): stat.S_IMODE(os.stat(path).st_mode) for path in paths}
        wrong = {path: oct(mode) for path, mode in modes.items()
                 if mode != (0o755 if path.startswith("bin/") or path not in INSTALLED else 0o644)}
        self.assertEqual(wrong, {})

    def test_installed_binary_runs(self):
        done = subprocess.run([self.installed("bin/quenvo-cli"), "help"], capture_output=True,
                              env=base_environment(), cwd=self.scratch.name)
        self.assertEqual((done.stdout, done.stderr, done.returncode), (USAGE, b"", 0))

    def test_installed_binary_is_hardened(self):
        if sanitized():
            not_in_this_build(self, "sanitizer builds carry checks of their own instead")
        binary = self.installed("bin/quenvo-cli")
        dynamic = run(["readelf", "--dynamic", "--wide", binary]).stdout.decode()
        segments = run(["readelf", "--segments", "--wide", binary]).stdout.decode()
        imports = run(["nm", "--dynamic", "--undefined-only", binary]).stdout.decode()
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")      # full RELRO needs immediate binding
        self.assertIn("GNU_RELRO", segments)
        self.assertIn("__stack_chk_fail", imports)

    def test_man_page_renders_without_warnings(self):
        with open(self.installed(MAN_PAGE), "rb") as f:
            source = gzip.decompress(f.read())
        checked = subprocess.run(["groff", "-k", "-man", "-ww", "-z"], input=source, capture_output=True)
        self.assertEqual((checked.returncode, checked.stderr.decode()), (0, ""))
        self.assertEqual(ascii_warnings(source), "")

        text = run(["groff", "-k", "-man", "-Tutf8", "-P-cbou"], input=source,
                   env={**base_environment(), "LC_ALL": "C.UTF-8"}).stdout.decode()
        footer = text.rstrip().splitlines()[-1].split()
        self.assertEqual(footer[:2], ["quenvo-cli", project_version()], footer)
        sections = re.findall(r"(?m)^(\S.*)$", text)[1:-1]
        self.assertEqual(sections, ["NOME", "SINOPSE", "DESCRIÇÃO", "COMANDOS", "SAÍDA", "STATUS DE SAÍDA",
                                    "DIAGNÓSTICOS", "AMBIENTE", "ARQUIVOS", "REDE", "SEGURANÇA", "EXEMPLOS", "BUGS",
                                    "VEJA TAMBÉM"])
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

    def test_the_sandbox_man_page_renders_and_the_client_names_it(self):
        with open(self.installed("share/man/man1/quenvo-sandbox.1.gz"), "rb") as f:
            source = gzip.decompress(f.read())
        checked = subprocess.run(["groff", "-k", "-man", "-ww", "-z"], input=source, capture_output=True)
        self.assertEqual((checked.returncode, checked.stderr.decode()), (0, ""))
        self.assertEqual(ascii_warnings(source), "")
        text = run(["groff", "-k", "-man", "-Tutf8", "-P-cbou"], input=source,
                   env={**base_environment(), "LC_ALL": "C.UTF-8"}).stdout.decode()
        sections = re.findall(r"(?m)^(\S.*)$", text)[1:-1]
        self.assertEqual(sections, ["NOME", "SINOPSE", "DESCRIÇÃO", "COMANDOS", "AMBIENTE", "ARQUIVOS", "EXEMPLOS",
                                    "VEJA TAMBÉM"])
        # The forms that leave the user's shell alone come first.
        self.assertEqual(section_lines(text, "SINOPSE")[:2], ["quenvo-sandbox run comando [argumento...]",
                                                              "quenvo-sandbox shell"])
        self.assertTrue(section_lines(text, "EXEMPLOS")[0].startswith("quenvo-sandbox run quenvo-cli "))
        for words in ("todo programa HTTPS", "12 horas", "QUENVO_SANDBOX_IDLE", "--fish | source"):
            self.assertIn(words, " ".join(text.split()))
        with open(self.installed(MAN_PAGE), "rb") as f:
            client = run(["groff", "-k", "-man", "-Tutf8", "-P-cbou"], input=gzip.decompress(f.read()),
                         env={**base_environment(), "LC_ALL": "C.UTF-8"}).stdout.decode()
        self.assertIn("quenvo-sandbox(1)", " ".join(section_lines(client, "VEJA TAMBÉM")))

    def shell_environment(self) -> dict[str, str]:
        home = os.path.join(self.scratch.name, "home")
        os.makedirs(home, exist_ok=True)
        # The shells look a command's completion up only when the command exists; the commands of the system
        # come from a folder of links that leaves out any quenvo command installed there, which command-name
        # completion would list too.
        path = os.path.join(self.prefix, "bin") + os.pathsep + self.system_commands()
        return {**base_environment(), "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"), "PATH": path}

    def system_commands(self) -> str:
        """A folder of links to the commands on the test's PATH, but for those named quenvo-*."""
        folder = os.path.join(self.scratch.name, "system-commands")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for directory in base_environment()["PATH"].split(os.pathsep):
                for name in os.listdir(directory) if os.path.isdir(directory) else ():
                    link = os.path.join(folder, name)
                    if not name.startswith("quenvo-") and not os.path.lexists(link):
                        os.symlink(os.path.join(directory, name), link)
        return folder

    def bash_completions(self, cases: Sequence[tuple[str, list[str]]]) -> list[list[str]]:
        # As Debian loads them: through bash-completion, which has the helpers that "run" completes with.
        script = ["source /usr/share/bash-completion/bash_completion",
                  *(f"source {self.installed(files['bash'])}" for files in (COMPLETIONS, SANDBOX_COMPLETIONS)),
                  "complete -p quenvo-cli quenvo-sandbox >/dev/null || exit 3"]
        for line, _ in cases:
            words = " ".join(f"'{w}'" for w in line.split(" "))
            function = COMPLETION_FUNCTIONS[line.split(" ")[0]][0]
            script.append(f"COMP_WORDS=({words}); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); COMP_LINE='{line}'; "
                          f'COMP_POINT=${{#COMP_LINE}}; {function}; echo "${{COMPREPLY[*]}}"')
        out = run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)], env=self.shell_environment())
        return [sorted(line.split()) for line in out.stdout.decode().splitlines()]

    def zsh_completions(self, cases: Sequence[tuple[str, list[str]]]) -> list[list[str]]:
        setup = os.path.join(self.scratch.name, "setup.zsh")
        with open(setup, "w") as f:
            f.write(ZSH_SETUP)
        capture = os.path.join(self.scratch.name, "zsh-capture")
        env = {**self.shell_environment(), "SETUP": setup, "CAPTURE": capture,
               "COMPLETIONS": os.path.dirname(self.installed(elsewhere(COMPLETIONS["zsh"])))}
        offered: list[list[str]] = []
        for line, _ in cases:
            for name in (capture, capture + ".done"):
                if os.path.exists(name):
                    os.remove(name)
            program = line.split(" ")[0]
            run(["zsh", "-f", "-c", ZSH_DRIVER, "zsh", line], env={**env, "PROGRAM": program}, timeout=60)
            with open(capture + ".done") as f:   # written once the completion has run, by compinit's function
                self.assertEqual(f.read(), COMPLETION_FUNCTIONS[program][1] + "\n")
            with open(capture) if os.path.exists(capture) else open(os.devnull) as f:
                offered.append(sorted(set(f.read().split())))
        return offered

    def fish_completions(self, cases: Sequence[tuple[str, list[str]]]) -> list[list[str]]:
        # fish finds vendor completions under each directory of XDG_DATA_DIRS.
        env = {**self.shell_environment(), "XDG_DATA_DIRS": os.path.join(self.prefix, "share")}
        offered: list[list[str]] = []
        for line, _ in cases:
            out = run(["fish", "-c", "complete -C $argv[1]", line], env=env).stdout.decode()
            offered.append(sorted(entry.split("\t")[0] for entry in out.splitlines()))
        return offered

    def test_completions_in_each_shell(self):
        for shell, complete in (("bash", self.bash_completions), ("zsh", self.zsh_completions),
                                ("fish", self.fish_completions)):
            for cases in (COMPLETION_CASES, SANDBOX_COMPLETION_CASES):
                for (line, expected), offered in zip(cases, complete(cases), strict=True):
                    if shell == "fish" and line.endswith(" "):
                        expected = [w for w in expected if not w.startswith("-")]   # fish offers options after "-"
                    if shell == "zsh" and line in NOT_CAPTURED_IN_ZSH:
                        continue
                    with self.subTest(shell=shell, line=line):
                        self.assertEqual(offered, expected)

    def test_completions_are_where_the_shells_look_under_usr(self):
        env = self.shell_environment()
        bash = run(["pkg-config", "--variable=completionsdir", "bash-completion"]).stdout.decode().split()
        zsh = run(["zsh", "-fc", "print -l $fpath"], env=env).stdout.decode().splitlines()
        fish = run(["fish", "-c", "string join \\n $fish_complete_path"], env=env).stdout.decode().splitlines()
        for shell, directories in (("bash", bash), ("zsh", zsh), ("fish", fish)):
            with self.subTest(shell=shell):
                self.assertIn("/usr/" + os.path.dirname(COMPLETIONS[shell]), directories)
                self.assertEqual(os.path.dirname(SANDBOX_COMPLETIONS[shell]), os.path.dirname(COMPLETIONS[shell]))
        # Under /usr/local zsh needs no line of the user's to find them.
        self.assertIn("/usr/local/" + ZSH_ELSEWHERE.rstrip("/"), zsh)


def sanitized() -> bool:
    """Whether the build tree under test carries the sanitizers (whose runtimes its package then needs)."""
    with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
        return "QUENVO_SANITIZE:BOOL=ON" in f.read()


def make_debs(tree: str, into: str, umask: int = USER_UMASK) -> dict[str, str]:
    """The .debs of a build tree, made by cpack under `umask` into the directory `into`: {package name: path}."""
    run(["cpack", "-G", "DEB", "--config", os.path.join(tree, "CPackConfig.cmake"), "-B", into], cwd=into, umask=umask)
    debs = {name.split("_")[0]: os.path.join(into, name) for name in os.listdir(into) if name.endswith(".deb")}
    assert set(debs) == {"quenvo-cli", "quenvo-sandbox"}, debs
    return debs


class DebianPackageTest(unittest.TestCase):
    scratch: tempfile.TemporaryDirectory[str]
    debs: dict[str, str]

    @classmethod
    def setUpClass(cls):
        require_binary()
        cls.scratch = tempfile.TemporaryDirectory(prefix="quenvo-deb-")
        cls.debs = make_debs(build_dir(), cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, package: str, name: str) -> str:
        return run(["dpkg-deb", "-f", self.debs[package], name]).stdout.decode().strip()

    def relations(self, package: str, name: str) -> list[str]:
        return [d.strip() for d in self.field(package, name).split(",")]

    def test_contents(self):
        for package, expected in (("quenvo-cli", CLIENT), ("quenvo-sandbox", SANDBOX)):
            listing = run(["dpkg-deb", "-c", self.debs[package]]).stdout.decode()
            files = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
                     if not line.startswith("d")}
            with self.subTest(package=package):
                self.assertEqual(files, {"usr/" + path for path in expected})

    def test_control_fields(self):
        version = project_version()
        for package, deb in self.debs.items():
            with self.subTest(package=package):
                self.assertEqual(self.field(package, "Package"), package)
                self.assertEqual(self.field(package, "Version"), version)
                self.assertRegex(os.path.basename(deb), rf"^{package}_{re.escape(version)}_[a-z0-9]+\.deb$")
                self.assertRegex(self.field(package, "Description"), r"^\S")
        # The sandbox holds no machine code.
        architecture = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        self.assertEqual((self.field("quenvo-cli", "Architecture"), self.field("quenvo-sandbox", "Architecture")),
                         (architecture, "all"))
        depends = [d for d in self.relations("quenvo-cli", "Depends")
                   if not (sanitized() and d.startswith(("libasan", "libubsan")))]
        # libcurl and ICU are loaded at run time, so they must be declared; libc comes from linking; a
        # production machine takes nothing of the sandbox.
        self.assertEqual(len(depends), 3, depends)
        self.assertIn("libcurl4 (>= 7.85.0)", depends)
        self.assertRegex(depends[1], r"^libicu\d+$")
        self.assertRegex(depends[2], r"^libc6 \(>= [\d.]+\)$")
        self.assertEqual(self.relations("quenvo-cli", "Recommends"), ["ca-certificates"])
        self.assertEqual(self.relations("quenvo-cli", "Suggests"), ["qrencode", "quenvo-sandbox", "bash-completion"])
        # The sandbox runs on Python, makes its CA with openssl, and drives the client of its own version.
        self.assertEqual(self.relations("quenvo-sandbox", "Depends"),
                         [f"quenvo-cli (= {version})", "python3", "openssl"])

    def test_changelog_starts_with_this_version(self):
        for package, deb in self.debs.items():
            listing = run(["dpkg-deb", "--fsys-tarfile", deb]).stdout
            changelog = run(["tar", "-xOf", "-", f"./usr/share/doc/{package}/changelog.gz"], input=listing).stdout
            first = gzip.decompress(changelog).decode().splitlines()[0]
            with self.subTest(package=package):
                self.assertEqual(first, f"quenvo-cli ({project_version()}) unstable; urgency=medium")

    def test_lintian_reports_no_error_or_warning(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", *self.debs.values()], capture_output=True)
        report = done.stdout.decode()
        self.assertEqual([line for line in report.splitlines() if line.startswith(("E:", "W:"))], [], report)
        self.assertEqual(done.returncode, 0, report + done.stderr.decode())


def readme_removal() -> str:
    """The README's commands that remove an install under /usr/local."""
    with open(os.path.join(SOURCE_ROOT, "README.md"), encoding="utf-8") as f:
        return must(re.search(r"(?ms)^<!-- uninstall: /usr/local -->\n```sh\n(.*?\n)```$", f.read())).group(1)


def listing(top: str) -> set[tuple[str, str]]:
    """Every directory, file and link below `top`: {(relative path, kind)}."""
    found = set()
    for root, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(root, name)
            kind = "link" if os.path.islink(path) else "dir" if os.path.isdir(path) else "file"
            found.add((os.path.relpath(path, top), kind))
    return found


class RemovalTest(unittest.TestCase):
    def test_the_readme_removal_leaves_usr_local_as_it_was(self):
        require_binary()
        with tempfile.TemporaryDirectory(prefix="quenvo-removal-") as scratch:
            prefix = os.path.join(scratch, "usr", "local")
            # /usr/local as a fresh Debian has it, with zsh installed.
            for directory in ("bin", "etc", "games", "include", "lib", "sbin", "src", "share/ca-certificates",
                              "share/man", "share/zsh/site-functions"):
                os.makedirs(os.path.join(prefix, directory))
            os.symlink("share/man", os.path.join(prefix, "man"))
            before = listing(prefix)
            run(["cmake", "--install", build_dir(), "--prefix", prefix])
            manifest = os.path.join(scratch, "install_manifest.txt")
            with open(manifest, "w") as f:
                f.writelines(os.path.join(prefix, path) + "\n" for path, kind in sorted(listing(prefix) - before)
                             if kind != "dir")
            commands = readme_removal().replace("build/release/install_manifest.txt", manifest)
            run(["sh", "-eu", "-c", commands.replace("sudo ", "").replace("/usr/local", prefix)])
            self.assertEqual(listing(prefix), before)


class PackagingToolsTest(unittest.TestCase):
    def test_without_dpkg_shlibdeps_no_package_is_made_and_the_error_names_dpkg_dev(self):
        require_binary()
        shlibdeps = shutil.which("dpkg-shlibdeps")
        assert shlibdeps is not None, "dpkg-shlibdeps is needed to pack at all"
        with tempfile.TemporaryDirectory(prefix="quenvo-no-shlibdeps-") as scratch:
            hidden = os.path.join(scratch, "not-a-program")
            open(hidden, "w").close()
            prefix = namespace_prefix(self, {os.path.realpath(shlibdeps): hidden})
            done = subprocess.run([*prefix, "cpack", "-G", "DEB", "--config",
                                   os.path.join(build_dir(), "CPackConfig.cmake"), "-B", scratch],
                                  capture_output=True, cwd=scratch, timeout=120)
            said = " ".join(done.stdout.decode().split() + done.stderr.decode().split())
            self.assertNotEqual(done.returncode, 0, said)
            self.assertIn("dpkg-shlibdeps (Debian package dpkg-dev)", said)
            self.assertEqual([name for name in os.listdir(scratch) if name.endswith(".deb")], [])


class ConfigureWithoutGoogleTestTest(unittest.TestCase):
    def test_the_error_names_the_packages_and_the_switch(self):
        with tempfile.TemporaryDirectory(prefix="quenvo-configure-") as scratch:
            hidden = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-Wno-dev"]
            done = subprocess.run(["cmake", "-S", SOURCE_ROOT, "-B", os.path.join(scratch, "tests"), *hidden],
                                  capture_output=True, timeout=120)
            said = " ".join(done.stderr.decode().split())
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("apt-get install libgtest-dev libgmock-dev) or configure without the tests "
                          "(-DQUENVO_TESTS=OFF)", said)
            done = run(["cmake", "-S", SOURCE_ROOT, "-B", os.path.join(scratch, "no-tests"), *hidden,
                        "-DQUENVO_TESTS=OFF"], timeout=120)
            # A build without the tests needs no Python: the configure does not look for it.
            self.assertNotIn("Python", done.stdout.decode() + done.stderr.decode())


def copy_of_the_tree(into: str) -> None:
    """The source tree, without git's files or build trees, as an archive or a copy gives it: every file
    written afresh, so that it carries the time of the copy."""
    def left_out(directory: str, names: list[str]) -> set[str]:
        top = os.path.samefile(directory, SOURCE_ROOT)
        return {name for name in names if name in ("__pycache__", ".mypy_cache") or top and name in (".git", "build")}
    shutil.copytree(SOURCE_ROOT, into, ignore=left_out, copy_function=shutil.copy, symlinks=True)


class ReproducibleDebianPackageTest(unittest.TestCase):
    def test_two_builds_of_copies_without_git_in_two_places_under_two_umasks_give_the_same_debs(self):
        require_binary()
        if sanitized():
            not_in_this_build(self, "the packages are built without sanitizers")
        with tempfile.TemporaryDirectory(prefix="quenvo-reproducible-") as scratch:
            made = []
            for n, umask in ((1, 0o022), (2, USER_UMASK)):
                source = os.path.join(scratch, f"source-{n}")
                tree, out = os.path.join(scratch, f"build-{n}"), os.path.join(scratch, f"debs-{n}")
                copy_of_the_tree(source)
                os.mkdir(out)
                run(["cmake", "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUENVO_TESTS=OFF"],
                    umask=umask)
                run(["cmake", "--build", tree, "-j4"], umask=umask)
                made.append(make_debs(tree, out, umask))
                if n == 1:
                    time.sleep(1.1)   # the second copy's files and build are newer, which must not show
            for package in made[0]:
                with self.subTest(package=package):
                    with open(made[0][package], "rb") as a, open(made[1][package], "rb") as b:
                        self.assertTrue(a.read() == b.read(), f"{package}: the two builds differ")


if __name__ == "__main__":
    unittest.main()
