"""The quenvo-sandbox command: a sandbox payment service in the background, for an installed quenvo-cli.

Its charges and withdrawals live in $XDG_DATA_HOME/quenvo-cli/sandbox (~/.local/share/... by
default); while it runs, its process id, its address, its API key and its throwaway CA (private key
included) live in a private runtime folder, $XDG_RUNTIME_DIR/quenvo-sandbox or
$TMPDIR/quenvo-sandbox-<uid> (a fresh folder beside it when another user holds that name), removed
when it stops. `run` and `shell` point one command or one subshell at it; `start` and `stop` point
the calling shell at it and back, through the lines they print.
"""

import base64
import contextlib
import json
import os
import shlex
import shutil
import signal
import stat
import sys
import tempfile
import time
from collections.abc import Iterator, Mapping, Sequence
from typing import Any, NoReturn, TypedDict

from quenvo_fake import sandbox
from quenvo_fake.file_lock import exclusive
from quenvo_fake.launcher import (POINTED, LaunchError, kept_environment, launch, pointed_environment,
                                  pointed_settings)

PROG = "quenvo-sandbox"
NOT_RUNNING = 3       # the status of `status` when the service does not run, as init scripts use
SAVED = "QUENVO_SANDBOX_SAVED"    # what `start` replaced in the calling shell, for `stop` to put back
IDLE_STOP = 12 * 3600             # seconds without a request after which a forgotten sandbox stops
# The service outlives the command that started it, so it watches this file and stops once it is gone:
# removing the package (or the files of an install) stops a sandbox left running.
OWN_FILE = os.path.abspath(__file__)

USAGE = f"""\
Uso:
  {PROG} run <comando> [argumento...]
      roda um comando apontado para o sandbox, que é iniciado se não estiver
      rodando:  {PROG} run quenvo-cli pix 10,50 Pedido 600
  {PROG} shell
      abre um shell apontado para o sandbox; "exit" volta ao shell de antes
  {PROG} pay <pix_id>
      paga uma cobrança pendente, como o banco do pagador faria
  {PROG} status
      diz se o sandbox está rodando e quantas cobranças e saques guarda
  {PROG} reset
      esquece todas as cobranças e saques
  {PROG} start [--pay-after SEGUNDOS|never] [--fish]
      inicia o sandbox em segundo plano e imprime as linhas que apontam o
      shell para ele:  eval "$({PROG} start)"
      (no fish: {PROG} start --fish | source); nesse shell, todo
      programa HTTPS passa pelo sandbox, não só o quenvo-cli
  {PROG} env [--fish]
      imprime essas linhas de novo
  {PROG} stop [--fish]
      para o sandbox e imprime as linhas que devolvem ao shell o que start
      trocou:  eval "$({PROG} stop)"
      (no fish: {PROG} stop --fish | source)
      Num terminal, sem eval, start, env e stop não mostram essas linhas.
  {PROG} help
      mostra este texto

O sandbox responde ao quenvo-cli como o serviço de pagamentos, só em
127.0.0.1 e com uma chave de API aleatória, dada em TORVELIN_API_KEY; nada
sai da máquina. Uma cobrança se paga sozinha 30 segundos depois de criada
(--pay-after ou QUENVO_SANDBOX_PAY_AFTER) e expira se ainda não estiver paga
quando o tempo acabar. Um sandbox esquecido para sozinho depois de 12 horas
sem requisições, e logo que o pacote é removido.
"""


class ServiceRecord(TypedDict):
    """What the runtime folder keeps of the running service (service.json)."""
    pid: int
    assignments: dict[str, str]
    pay_after: str                # "never" or seconds


class Failure(Exception):
    """One line for the user, and the exit status."""

    def __init__(self, message: str, status: int = 1) -> None:
        super().__init__(message)
        self.status = status


def _absolute(variable: str) -> str | None:
    value = os.environ.get(variable, "")
    return value if os.path.isabs(value) else None


def data_directory() -> str:
    """Where the charges and withdrawals are kept between runs."""
    base = _absolute("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "quenvo-cli", "sandbox")


def _private(path: str) -> bool:
    """Whether `path` is a directory of this user that no one else can open (not a link to one)."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid() and not stat.S_IMODE(info.st_mode) & 0o077


def _made(path: str, create: bool) -> bool:
    """Whether `path` is there, made with mode 0700 first when `create` says so."""
    if create:
        with contextlib.suppress(FileExistsError):
            os.mkdir(path, 0o700)
    return os.path.lexists(path)


def _kept_runtime(pointer: str, shared: str) -> str | None:
    """The fresh folder named in the data directory, while it is still a private one in `shared`."""
    with contextlib.suppress(FileNotFoundError), open(pointer) as f:
        kept = f.read().strip()
        if os.path.dirname(kept) == shared and _private(kept):
            return kept
    return None


def runtime_directory(create: bool = True) -> str | None:
    """The private folder of the running service; None when it is not there and `create` is false
    (looking must not leave a folder behind).

    In $XDG_RUNTIME_DIR, which is this user's alone, a folder that others can open is refused. In the
    shared temporary folder anyone may have taken the name first: then a fresh folder made beside it
    is used, and its name is kept in the data directory, so that every later command finds it.
    """
    base = _absolute("XDG_RUNTIME_DIR")
    if base:
        path = os.path.join(base, "quenvo-sandbox")
        if not _made(path, create):
            return None
        if not _private(path):
            raise Failure(f"{path} não é uma pasta privada deste usuário (um diretório de modo 0700); apague-a")
        return path
    shared = os.path.normpath(_absolute("TMPDIR") or "/tmp")
    path = os.path.join(shared, f"quenvo-sandbox-{os.getuid()}")
    if not _made(path, create):
        return None
    if _private(path):
        return path
    data = data_directory()
    pointer = os.path.join(data, "runtime-folder")
    if not create:
        return _kept_runtime(pointer, shared)
    os.makedirs(data, exist_ok=True)
    with exclusive(pointer + ".lock"):
        kept = _kept_runtime(pointer, shared)
        if kept:
            return kept
        made = tempfile.mkdtemp(prefix=f"quenvo-sandbox-{os.getuid()}-", dir=shared)
        _write(pointer, made + "\n")
    print(f"{PROG}: {path} não é uma pasta privada deste usuário; usando {made}", file=sys.stderr)
    return made


def forget_runtime_pointer(runtime: str) -> None:
    """After a stop: a fallback runtime folder that is gone is no longer named in the data directory."""
    pointer = os.path.join(data_directory(), "runtime-folder")
    with contextlib.suppress(FileNotFoundError):
        with open(pointer) as f:
            named = f.read().strip()
        if named == runtime and not os.path.exists(runtime):
            os.remove(pointer)


class Sandbox:
    def __init__(self) -> None:
        self.data = data_directory()
        self.state = os.path.join(self.data, "state.json")
        self.runtime: str | None = None

    def files(self) -> tuple[str, str, str]:
        """(service record, CA folder, log) in the runtime folder."""
        assert self.runtime is not None, "the runtime folder is not known yet"
        return (os.path.join(self.runtime, "service.json"), os.path.join(self.runtime, "ca"),
                os.path.join(self.runtime, "service.log"))

    def shell_folder(self) -> str:
        """Where `shell` writes the start-up files of bash and zsh, in the runtime folder."""
        assert self.runtime is not None, "the runtime folder is not known yet"
        return os.path.join(self.runtime, "shell")

    @contextlib.contextmanager
    def locked(self) -> Iterator[None]:
        """One start or stop at a time; a stop removes the runtime folder, which is then made afresh."""
        while True:
            runtime = self.runtime = runtime_directory()
            assert runtime is not None      # made when missing
            try:
                with exclusive(os.path.join(runtime, "lock")):
                    yield
                return
            except FileNotFoundError as error:
                if error.filename != os.path.join(runtime, "lock"):
                    raise

    def running(self) -> ServiceRecord | None:
        """The record of the running service ({"pid", "assignments", "pay_after"}), or None."""
        if self.runtime is None:
            self.runtime = runtime_directory(create=False)
            if self.runtime is None:
                return None
        try:
            with open(self.files()[0]) as f:
                record: ServiceRecord = json.load(f)
            pid = record["pid"]
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except (OSError, ValueError, KeyError, TypeError):
            return None
        wanted = ("HTTPS_PROXY", "HTTP_PROXY", "SSL_CERT_FILE", "TORVELIN_API_KEY")
        if b"quenvo_fake" not in command or not _alive(pid) or not all(n in record["assignments"] for n in wanted):
            return None
        return record

    def forget_runtime_files(self) -> None:
        record, ca, _ = self.files()
        shutil.rmtree(ca, ignore_errors=True)
        # A shell reads its start-up files when it starts: one still open needs them no more.
        shutil.rmtree(self.shell_folder(), ignore_errors=True)
        with contextlib.suppress(FileNotFoundError):
            os.remove(record)

    def ensure(self, requested: str | None) -> tuple[ServiceRecord, bool]:
        """The record of the running service, started with `requested` (a pay_after setting, or None
        for the default) when none runs; one that runs with another setting is refused."""
        idle = idle_setting()    # a bad setting is refused before anything is made
        with self.locked():
            found = self.running()
            if found:
                if requested is not None and requested != found["pay_after"]:
                    raise Failure(f"o sandbox já está rodando com --pay-after {_shown(found['pay_after'])}, "
                                  f"não {_shown(requested)}; para mudar: {PROG} stop e então {PROG} start", 1)
                return found, False
            self.forget_runtime_files()
            os.makedirs(self.data, exist_ok=True)
            record_file, ca, log_file = self.files()
            pay_after = requested or pay_after_setting(None, "30")
            assert pay_after is not None      # there is a default
            options = [f"state_file={self.state}", f"pay_after={pay_after}"]
            with open(log_file, "wb") as log:
                try:
                    launched = launch("sandbox", options, stderr=log, detach=True, cwd="/",
                                      env=kept_environment(os.environ),
                                      extra=["--ca-dir", ca, "--idle", str(idle), "--watch", OWN_FILE])
                except LaunchError:
                    self.forget_runtime_files()
                    raise Failure(f"o serviço do sandbox não iniciou; o registro dele está em {log_file}") from None
            record: ServiceRecord = {"pid": launched.process.pid, "assignments": launched.assignments, "pay_after": pay_after}
            _write(record_file, json.dumps(record) + "\n")
            if launched.process.stdout:
                launched.process.stdout.close()
            return record, True

    def stop(self) -> ServiceRecord | None:
        """The record of the service that was stopped, or None when none ran."""
        if runtime_directory(create=False) is None:
            return None
        with self.locked():
            found = self.running()
            if found:
                pid = found["pid"]
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGTERM)
                deadline = time.monotonic() + 10
                while _alive(pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            self.forget_runtime_files()
            with contextlib.suppress(FileNotFoundError):
                os.remove(self.files()[2])
        runtime = self.runtime
        assert runtime is not None      # locked() found it
        with contextlib.suppress(OSError):     # a start that came meanwhile keeps it
            os.rmdir(runtime)
        forget_runtime_pointer(runtime)
        return found


def _alive(pid: int) -> bool:
    """Whether process `pid` runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _write(path: str, text: str) -> None:
    temporary = path + ".new"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600), "w") as f:
        f.write(text)
    os.replace(temporary, path)


def _shown(pay_after: str) -> str:
    return pay_after if pay_after == "never" else f"{float(pay_after):g}"


# --- the lines that point a shell at the sandbox and back -------------------------------------


def _fish_quote(value: str) -> str:
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def shell_lines(settings: Mapping[str, str | None], fish: bool) -> str:
    """Lines for sh-like shells (or fish) that set each name to its value, or unset it for None."""
    lines = []
    for name, value in settings.items():
        if fish:
            lines.append(f"set -e {name}" if value is None else f"set -gx {name} {_fish_quote(value)}")
        else:
            lines.append(f"unset {name}" if value is None else f"export {name}={shlex.quote(value)}")
    return "".join(line + "\n" for line in lines)


def _saved() -> dict[str, str | None] | None:
    """What `start` replaced in the calling shell, from its environment; None when it does not say."""
    try:
        saved = json.loads(base64.b64decode(os.environ[SAVED], validate=True))
    except (KeyError, ValueError):
        return None
    if not isinstance(saved, dict) or not all(isinstance(v, (str, type(None))) for v in saved.values()):
        return None
    return saved


def start_lines(assignments: Mapping[str, str], fish: bool) -> str:
    """The lines of `start` and `env`: first what they replace (kept from an earlier start), then the settings."""
    settings = pointed_settings(assignments)
    saved = os.environ.get(SAVED) if _saved() is not None else None
    if saved is None:
        replaced = {name: os.environ.get(name) for name in settings}
        saved = base64.b64encode(json.dumps(replaced).encode()).decode()
    return shell_lines({SAVED: saved, **settings}, fish)


def stop_lines(stopped: ServiceRecord | None, fish: bool) -> str:
    """The lines of `stop`: what `start` replaced, put back; without that record, the sandbox's own
    settings (those of `stopped`, when it ran) unset and everything else left as it is."""
    saved = _saved()
    if saved is not None:
        return shell_lines({**{name: saved.get(name) for name in POINTED}, SAVED: None}, fish)
    if stopped is None:
        return ""
    ours = pointed_settings(stopped["assignments"])
    return shell_lines({name: None for name, value in ours.items()
                        if value is not None and os.environ.get(name) == value}, fish)


# --- settings --------------------------------------------------------------------------------


def pay_after_setting(given: str | None, default: str | None = None) -> str | None:
    """The pay_after option ("never" or seconds) from --pay-after, else QUENVO_SANDBOX_PAY_AFTER,
    else `default`; None when neither is given and there is no default."""
    variable = os.environ.get("QUENVO_SANDBOX_PAY_AFTER")
    text = given if given is not None else variable if variable is not None else default
    if text is None:
        return None
    source = "--pay-after" if given is not None else "QUENVO_SANDBOX_PAY_AFTER"
    try:
        value = sandbox.read_pay_after(text)
    except ValueError:
        raise Failure(f'{source} deve ser um número de segundos ou "never", não "{text}"', 2) from None
    return "never" if value is None else repr(value)


def idle_setting() -> float:
    """Seconds without a request after which the service stops: QUENVO_SANDBOX_IDLE, 12 hours by default."""
    text = os.environ.get("QUENVO_SANDBOX_IDLE", "")
    if not text:
        return IDLE_STOP
    try:
        seconds = float(text)
    except ValueError:
        seconds = 0.0
    if not 0 < seconds < float("inf"):
        raise Failure(f'QUENVO_SANDBOX_IDLE deve ser um número de segundos maior que zero, não "{text}"', 2)
    return seconds


def refuse_on_terminal(args: "Arguments", what: str) -> None:
    """Fails when standard output is a terminal: the lines of start, env and stop are for a shell to
    run, and they hold keys (the sandbox's, and in QUENVO_SANDBOX_SAVED the one they replaced)."""
    if not sys.stdout.isatty():
        return
    words = shlex.join([PROG, args.command, *(["--pay-after", args.pay_after] if args.pay_after else [])])
    raise Failure(f'{args.command} não mostra na tela as linhas que {what}; rode: eval "$({words})" '
                  f"(no fish: {words} --fish | source)")


def hint(text: str) -> None:
    """A note for a person at a terminal; scripts that capture the output do not get it."""
    if sys.stdout.isatty():
        print(f"{PROG}: {text}", file=sys.stderr)


# --- commands --------------------------------------------------------------------------------


def ensure_apart(box: Sandbox, requested: str | None) -> ServiceRecord:
    """box.ensure in a child process: a service it starts then belongs to no one, not to the command
    that this process is about to become (which would have to reap it)."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        answer: dict[str, Any]
        try:
            answer = {"record": box.ensure(requested)[0]}
        except Failure as failure:
            answer = {"failure": str(failure), "status": failure.status}
        except OSError as error:
            answer = {"failure": describe(error), "status": 1}
        with os.fdopen(write, "w") as f:
            json.dump(answer, f)
        sys.stderr.flush()
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        text = f.read()
    os.waitpid(pid, 0)
    try:
        result: dict[str, Any] = json.loads(text)
    except ValueError:
        raise Failure("o sandbox não pôde ser iniciado") from None
    if "failure" in result:
        raise Failure(result["failure"], result["status"])
    record: ServiceRecord = result["record"]
    return record


def run_pointed(box: Sandbox, command: Sequence[str], requested: str | None,
                shell: bool = False) -> NoReturn:
    """Replaces this process with `command`, its environment pointed at the sandbox (started if need
    be); a `shell` is told to put "(sandbox) " before its prompt."""
    env = pointed_environment(ensure_apart(box, requested)["assignments"])
    if shell:
        command, marked = marked_shell(command[0], env)
        env.update(marked)
    sys.stdout.flush()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)   # Python ignores it; the command must not inherit that
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    try:
        os.execvpe(command[0], list(command), env)
    except OSError as error:
        raise Failure(f"{command[0]}: {error.strerror}", 127) from None


# --- a shell whose prompt says that it talks to the sandbox -----------------------------------

PROMPT_MARK = "(sandbox) "

# bash reads this instead of ~/.bashrc.
BASH_RC = f"""\
if [ -f ~/.bashrc ]; then . ~/.bashrc; fi
PS1="{PROMPT_MARK}${{PS1-}}"
"""
# zsh, started with ZDOTDIR at the folder of these two, reads the user's own .zshenv and .zshrc from
# where the user keeps them (ZDOTDIR as it was, or the home), then marks the prompt.
ZSH_ENV = """\
if (( ${+QUENVO_SANDBOX_ZDOTDIR} )); then ZDOTDIR=$QUENVO_SANDBOX_ZDOTDIR; else unset ZDOTDIR; fi
unset QUENVO_SANDBOX_ZDOTDIR
[[ -f ${ZDOTDIR:-$HOME}/.zshenv ]] && source "${ZDOTDIR:-$HOME}/.zshenv"
if [[ -o interactive && -o rcs ]]; then
  (( ${+ZDOTDIR} )) && typeset -g _quenvo_sandbox_zdotdir=$ZDOTDIR
  ZDOTDIR=@HERE@
fi
"""
ZSH_RC = f"""\
if (( ${{+_quenvo_sandbox_zdotdir}} )); then ZDOTDIR=$_quenvo_sandbox_zdotdir; else unset ZDOTDIR; fi
unset _quenvo_sandbox_zdotdir
[[ -f ${{ZDOTDIR:-$HOME}}/.zshrc ]] && source "${{ZDOTDIR:-$HOME}}/.zshrc"
PROMPT="{PROMPT_MARK}$PROMPT"
"""
# fish runs this after its configuration.
FISH_INIT = (f"functions --copy fish_prompt _quenvo_sandbox_prompt; "
             f"and function fish_prompt; printf %s '{PROMPT_MARK}'; _quenvo_sandbox_prompt; end")


def marked_shell(shell: str, env: Mapping[str, str]) -> tuple[list[str], dict[str, str]]:
    """The command line that starts `shell` with its prompt marked, and the variables it needs. The
    start-up files that bash and zsh need are written to the runtime folder, which only this user opens."""
    name = os.path.basename(shell)
    if name not in ("bash", "zsh"):
        if name == "fish":
            return [shell, "--init-command", FISH_INIT], {}
        return [shell], {"PS1": PROMPT_MARK + env.get("PS1", "# " if os.geteuid() == 0 else "$ ")}
    runtime = runtime_directory()
    assert runtime is not None      # made when missing
    folder = os.path.join(runtime, "shell")
    with contextlib.suppress(FileExistsError):
        os.mkdir(folder, 0o700)
    if name == "bash":
        _write(os.path.join(folder, "bashrc"), BASH_RC)
        return [shell, "--rcfile", os.path.join(folder, "bashrc")], {}
    _write(os.path.join(folder, ".zshenv"), ZSH_ENV.replace("@HERE@", shlex.quote(folder)))
    _write(os.path.join(folder, ".zshrc"), ZSH_RC)
    marked = {"ZDOTDIR": folder}
    if "ZDOTDIR" in env:
        marked["QUENVO_SANDBOX_ZDOTDIR"] = env["ZDOTDIR"]
    return [shell], marked


def counted(number: int, one: str, many: str) -> str:
    """`number` with its noun: "1 saque", "0 saques", "2 saques"."""
    return f"{number} {one if number == 1 else many}"


def describe(error: OSError) -> str:
    """The line for an OSError: the file it concerns, then the system's own words."""
    where = f"{error.filename}: " if error.filename else ""
    return f"{where}{error.strerror or error}"


def run(args: "Arguments") -> int:
    if args.command in ("pay", "reset"):
        return sandbox.pay_or_reset(args.command, Sandbox().state, args.id, prog=PROG)
    box = Sandbox()
    if args.command == "run":
        run_pointed(box, args.rest, pay_after_setting(None))
    if args.command == "shell":
        hint('este shell fala com o sandbox (a chave de API está em TORVELIN_API_KEY); "exit" volta ao de antes')
        run_pointed(box, [os.environ.get("SHELL") or "/bin/sh"], pay_after_setting(None), shell=True)
    if args.command == "start":
        refuse_on_terminal(args, "apontam o shell para o sandbox")
        record, _ = box.ensure(pay_after_setting(args.pay_after))
        sys.stdout.write(start_lines(record["assignments"], args.fish))
        return 0
    if args.command == "env":
        refuse_on_terminal(args, "apontam o shell para o sandbox")
        found = box.running()
        if not found:
            raise Failure(f'não está rodando (inicie-o com: eval "$({PROG} start)")')
        sys.stdout.write(start_lines(found["assignments"], args.fish))
        return 0
    if args.command == "status":
        charges, withdrawals = sandbox.SandboxService(pay_after=None, state_file=box.state).counts()
        found = box.running()
        if found:
            print(f"rodando: {found['assignments']['HTTPS_PROXY']} (processo {found['pid']})")
        else:
            print("parado")
        print(f"estado: {box.state} ({counted(charges, 'cobrança', 'cobranças')}, "
              f"{counted(withdrawals, 'saque', 'saques')})")
        return 0 if found else NOT_RUNNING
    if args.command == "stop":
        # Bare, it stops a sandbox that this shell was not pointed at (one that run started).
        if stop_lines(box.running(), args.fish):
            refuse_on_terminal(args, "devolvem ao shell o que start trocou, e o sandbox continua rodando")
        stopped = box.stop()
        sys.stdout.write(stop_lines(stopped, args.fish))
        if stopped is None:
            hint("não estava rodando")
        return 0
    raise AssertionError(args.command)


class Arguments:
    """The command and what follows it."""

    def __init__(self, command: str, rest: Sequence[str] = (), pay_after: str | None = None,
                 fish: bool = False) -> None:
        self.command, self.rest, self.pay_after, self.fish = command, list(rest), pay_after, fish
        self.id = self.rest[0] if command == "pay" else None


def parse(argv: Sequence[str]) -> Arguments:
    """The command with its arguments, from the arguments after the program name."""
    command, rest = argv[0], list(argv[1:])
    wrong = Failure(f"argumentos errados para {command} (veja {PROG} help)", 2)
    if command == "run":
        rest = rest[1:] if rest[:1] == ["--"] else rest
        if not rest:
            raise wrong
        return Arguments(command, rest)
    if command not in ("shell", "start", "env", "status", "pay", "reset", "stop"):
        raise Failure(f"comando desconhecido: {command} (veja {PROG} help)", 2)
    fish = command in ("start", "env", "stop") and "--fish" in rest
    if fish:
        rest = [word for word in rest if word != "--fish"]
    pay_after = None
    if command == "start":
        if rest[:1] == ["--pay-after"] and len(rest) == 2:
            pay_after, rest = rest[1], []
        elif len(rest) == 1 and rest[0].startswith("--pay-after="):
            pay_after, rest = rest[0].partition("=")[2], []
    if len(rest) != (1 if command == "pay" else 0):
        raise wrong
    return Arguments(command, rest, pay_after, fish)


def main(argv: Sequence[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] in (["help"], ["-h"], ["--help"]):
        sys.stdout.write(USAGE)
        return 0
    if not argv:
        sys.stderr.write(USAGE)
        return 2
    try:
        return run(parse(argv))
    except Failure as failure:
        print(f"{PROG}: {failure}", file=sys.stderr)
        return failure.status
    except sandbox.ApiError as error:
        print(f"{PROG}: {sandbox.user_message(error, state_file=data_directory() + '/state.json')}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{PROG}: {describe(error)}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
