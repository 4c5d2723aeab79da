"""Tests that the layering check flags each kind of include against the arrows, and passes a clean tree."""

import tempfile
import unittest
from pathlib import Path

import layering_check


class LayeringCheckTest(unittest.TestCase):
    def check(self, files: dict[str, str]) -> list[str]:
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text, encoding="utf-8")
            return layering_check.check(root)

    def test_allowed_arrows_pass(self) -> None:
        self.assertEqual(
            self.check({
                "main.cpp": '#include "cli/env_file.h"\n#include <commands/pix.h>\n#include <string>\n',
                "commands/pix.cpp": '#include "api/post_json.h"\n  #  include "json/writer.h"\n',
                "api/client.cpp": '#include "http/exchange.h"\n#include "json/reader.h"\n',
                "http/exchange.cpp": '#include "http/url.h"\n#include "common/text.h"\n#include <curl/curl.h>\n',
                "common/text.cpp": '#include "common/error.h"\n#include <unicode/uchar.h>\n',
            }),
            [],
        )

    def test_each_violation_is_reported_with_its_line(self) -> None:
        cases = [
            ("json/reader.h", '#include <string>\n#include "http/request.h"\n', "json/reader.h:2: json may not include http"),
            ("http/url.cpp", '#include "json/scanner.h"\n', "http may not include json"),
            ("common/text.h", '#include "cli/env_file.h"\n', "common may not include cli"),
            ("commands/pix.cpp", '#include "http/exchange.h"\n', "commands may not include http"),
            ("api/post_json.h", '#include "commands/pix.h"\n', "api may not include commands"),
            ("cli/env_file.cpp", '#include "api/post_json.h"\n', "cli may not include api"),
            ("main.cpp", '#include "api/post_json.h"\n', "main may not include api"),
            ("commands/pix.cpp", '#include "client.h"\n', "not named as module/file"),
            ("commands/pix.cpp", '#include "api/../http/url.h"\n', "not named as module/file"),
            ("commands/pix.cpp", "#include <http/exchange.h>\n", "commands may not include http"),
            ("common/text.h", "#include <cli/env_file.h>\n", "common may not include cli"),
            ("json/scanner.cpp", "#include <curl/curl.h>\n", "only http may use"),
            ("api/client.cpp", "#include <unicode/uidna.h>\n", "only common may use"),
            ("tools/helper.cpp", "int x;\n", "not in a known module"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name, text=text):
                found = self.check({name: text})
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])

    def test_a_violation_fails_the_run(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            (Path(directory) / "json").mkdir()
            (Path(directory) / "json" / "reader.h").write_text('#include "api/post_json.h"\n', encoding="utf-8")
            self.assertEqual(layering_check.main(["layering_check.py", directory]), 1)
            (Path(directory) / "json" / "reader.h").write_text('#include "json/codec.h"\n', encoding="utf-8")
            self.assertEqual(layering_check.main(["layering_check.py", directory]), 0)

    def test_an_empty_tree_fails(self) -> None:
        self.assertNotEqual(self.check({}), [])


if __name__ == "__main__":
    unittest.main()
