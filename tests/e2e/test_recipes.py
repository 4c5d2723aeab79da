"""The recipes of the README and of the man page, run as written in a shell against the sandbox, and the
documented examples of how words on the command line are read.
"""

import json
import os
import re
import subprocess
import tempfile
import unittest

from harness import BINARY, SOURCE_ROOT, base_environment, must, require_binary
from service_case import ServiceTestCase
from test_install import api_host

README = os.path.join(SOURCE_ROOT, "README.md")
MAN_SOURCE = os.path.join(SOURCE_ROOT, "man", "quenvo-cli.1.in")
SANDBOX = os.path.join(SOURCE_ROOT, "scripts", "sandbox")

# The recipes' own messages, in each document's language.
MESSAGES = {"README": ("paid: ", "not paid: "), "man page": ("paga: ", "não paga: ")}

# The few roff escapes that the man page's examples use, and the characters they stand for.
ROFF_ESCAPES = {r"\-": "-", r"\e": "\\", r"\(aq": "'", r"\(dq": '"', r"\&": ""}


def readme_recipes() -> dict[str, str]:
    """Each fenced block that follows a "<!-- recipe: NAME -->" line of the README, by name."""
    with open(README, encoding="utf-8") as f:
        return dict(re.findall(r"(?ms)^<!-- recipe: (\S+) -->\n```sh\n(.*?\n)```$", f.read()))


def man_recipes() -> dict[str, str]:
    """Each no-fill block that follows a '.\\" recipe: NAME' comment of the man page, unescaped, by name."""
    with open(MAN_SOURCE, encoding="utf-8") as f:
        blocks: dict[str, str] = dict(re.findall(r'(?ms)^\.\\" recipe: (\S+)\n\.RS\n\.nf\n(.*?\n)\.fi$', f.read()))
    escape = re.compile("|".join(re.escape(e) for e in ROFF_ESCAPES))
    for name, block in blocks.items():
        if "\\" in escape.sub("", block) or re.search(r"(?m)^[.']", block):
            raise AssertionError(f"man page recipe {name} holds roff that the test cannot read:\n{block}")
        blocks[name] = escape.sub(lambda m: ROFF_ESCAPES[m.group(0)], block)
    return blocks


def rendered_man_page() -> str:
    return subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-cbou", MAN_SOURCE], capture_output=True, check=True,
                          env={**base_environment(), "LC_ALL": "C.UTF-8"}).stdout.decode()


def qr_code(text: str) -> bytes:
    return subprocess.run(["qrencode", "-t", "ANSIUTF8", text], capture_output=True, check=True).stdout


class RecipeTest(unittest.TestCase):
    """Each document's two recipes in one scripts/sandbox shell session, with the payer played by sandbox-pay."""

    def setUp(self):
        require_binary()
        scratch = tempfile.TemporaryDirectory(prefix="quenvo-recipes-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def sandbox_session(self, session: str) -> tuple[dict[str, str], dict[str, str]]:
        env = {**base_environment(), "QUENVO_BIN": BINARY, "QUENVO_SANDBOX_PAY_AFTER": "never",
               "QUENVO_SANDBOX_DIR": os.path.join(self.scratch, "sandbox")}
        done = subprocess.run([SANDBOX, "shell"], input=session.encode(), capture_output=True, env=env,
                              cwd=self.scratch, timeout=180)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        out, err = split_cases(done.stdout.decode()), split_cases(done.stderr.decode())
        self.assertEqual((out.pop(""), err.pop("")), ("", ""))
        return out, err

    def check_recipes(self, document: str, recipes: dict[str, str]) -> None:
        self.assertEqual(sorted(recipes), ["qr-code", "wait-paid"], document)
        paid, not_paid = MESSAGES[document]
        new_charge = "quenvo-cli pix 5 '' {} | sed -n 's/^ID: //p'"
        session = "\n".join([
            f"cat > qr-code.sh <<'RECIPE_END'\n{recipes['qr-code']}RECIPE_END",
            f"cat > wait-paid.sh <<'RECIPE_END'\n{recipes['wait-paid']}RECIPE_END",
            "case_() { echo \"== $1\"; echo \"== $1\" >&2; }",
            "case_ qr-code",
            '( . ./qr-code.sh; echo "id=$id" ); echo "exit=$?"',
            "case_ paid",
            f"id=$({new_charge.format(600)})",
            '(sleep 1; sandbox-pay "$id" >/dev/null) &',
            '( . ./wait-paid.sh ); echo "exit=$?"; wait',
            "case_ expired",
            f"id=$({new_charge.format(1)})",
            '( . ./wait-paid.sh ); echo "exit=$?"',
            # Sixty checks without waiting between them, each one counted.
            "case_ checks-run-out",
            f"id=$({new_charge.format(600)})",
            '( sleep() { :; }; quenvo-cli() { echo >> checks; command quenvo-cli "$@"; }; . ./wait-paid.sh )',
            'echo "exit=$? checks=$(wc -l < checks)"',
            "case_ check-fails",
            'id=pix_000000000000000000000000',
            '( . ./wait-paid.sh ); echo "exit=$?"',
            "",
        ])
        out, err = self.sandbox_session(session)

        charge = re.fullmatch(r"(?s)(.*)(000201[^\n]+)\nID: (pix_[0-9a-f]{24})\nid=(pix_[0-9a-f]{24})\nexit=0\n",
                              out["qr-code"])
        assert charge is not None, out["qr-code"]
        qr, br_code, printed_id, id_variable = charge.groups()
        self.assertEqual(qr.encode(), qr_code(br_code))
        self.assertEqual(printed_id, id_variable)
        self.assertEqual(err["qr-code"], "")

        expected = {
            "paid": (rf"{paid}(pix_\w+)\nexit=0\n", ""),
            "expired": (r"exit=1\n", rf"{not_paid}pix_\w+ status=EXPIRED\n"),
            "checks-run-out": (r"exit=1 checks=60\n", rf"{not_paid}pix_\w+ status=PENDING\n"),
            "check-fails": (r"exit=1\n", r"Erro: requisição falhou \(404\): .*PIX_QR_CODE_NOT_FOUND.*\n"
                                         rf"{not_paid}pix_0+ \n"),
        }
        for name, (stdout, stderr) in expected.items():
            with self.subTest(document=document, case=name):
                self.assertRegex(out[name], rf"\A{stdout}\Z")
                self.assertRegex(err[name], rf"\A{stderr}\Z")

    def test_readme_recipes(self):
        self.check_recipes("README", readme_recipes())

    def test_man_page_recipes(self):
        recipes = man_recipes()
        shown = [line.strip() for line in rendered_man_page().splitlines()]
        for name, code in recipes.items():
            for line in code.splitlines():
                self.assertIn(line.strip(), shown, f"{name}: the man page does not show the line as tested")
        self.check_recipes("man page", recipes)


def split_cases(text: str) -> dict[str, str]:
    """The output of a session cut at its "== NAME" lines, by name."""
    parts = re.split(r"(?m)^== (\S+)\n", text)
    return {"": parts[0], **dict(zip(parts[1::2], parts[2::2]))}


CHARGE = {"data": {"id": "pix_1", "brCode": "000201", "status": "PENDING"}, "error": None}
WITHDRAWAL = {"data": {"id": "wd_1", "status": "COMPLETED", "amount": 2500}, "error": None}


def readme_error_messages() -> list[str]:
    """The messages of the README's table of errors: the quoted texts of each row's first column."""
    with open(README, encoding="utf-8") as f:
        table = must(re.search(r"(?m)^<!-- errors:.*\n((?:\|.*\n)+)", f.read())).group(1)
    rows = [line.split(" | ")[0] for line in table.splitlines()[2:]]
    return [message for row in rows for message in re.findall(r"`([^`]+)`", row)]


class DocumentedErrorsTest(unittest.TestCase):
    def test_the_man_page_explains_every_message_of_the_readme(self):
        messages = readme_error_messages()
        self.assertIn("variável de ambiente TORVELIN_API_KEY não definida", messages)
        text = rendered_man_page()
        diagnostics = " ".join(must(re.search(r"(?ms)^DIAGNÓSTICOS\n(.*?)^\S", text)).group(1).split())
        missing = [message for message in messages if " ".join(message.split()) not in diagnostics]
        self.assertEqual(missing, [])


class DocumentedExampleTest(ServiceTestCase):
    """What the documents say about words on the command line, against the fake service."""

    def test_words_are_arguments_by_position(self):
        cases = [
            # An option-like word is the withdrawal's description: the payout happens.
            (("withdraw", "25", "email", "a@b.c", "--dry-run"), WITHDRAWAL,
             {"amount": 2500, "description": "--dry-run", "pix": {"type": "EMAIL", "key": "a@b.c"}}),
            # The second word of pix is the description, the third the expiry.
            (("pix", "10", "600"), CHARGE, {"amount": 1000, "expiresIn": 1800, "description": "600"}),
            (("pix", "10", "", "600"), CHARGE, {"amount": 1000, "expiresIn": 600}),
        ]
        for args, answer, sent in cases:
            with self.subTest(args=args):
                sent_before = len(self.requests)
                self.answer_json(answer)
                outcome = self.run_with_service(*args)
                self.assertEqual((outcome.status, outcome.stderr), (0, b""))
                self.assertEqual(len(self.requests), sent_before + 1)
                body = json.loads(self.requests[-1].body)
                body.pop("externalId", None)
                body.pop("method", None)
                self.assertEqual(body, sent)

    def test_an_unquoted_description_sends_nothing(self):
        outcome = self.run_with_service("withdraw", "25", "email", "a@b.c", "Aluguel", "de", "maio")
        self.assertFailure(outcome, "muitos argumentos para o comando withdraw")
        self.assertEqual(self.requests, [])

    def test_the_readme_names_the_api_host(self):
        with open(README, encoding="utf-8") as f:
            self.assertIn(f"`{api_host()}`", f.read())


if __name__ == "__main__":
    unittest.main()
