"""Tests that the layering check flags each kind of include against the arrows, and passes a clean tree."""

import tempfile
import unittest
from pathlib import Path

import layering_check
import source_check


class LayeringCheckTest(unittest.TestCase):
    def check(self, files: dict[str, str]) -> list[str]:
        return source_check.check_tree(files, layering_check.check)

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

    def test_what_a_header_brings_in_keeps_to_the_arrows(self) -> None:
        headers = {
            "api/service_request.h": '#include "http/delivery.h"\n#include "common/error.h"\n',
            "api/post_json.h": '#include "api/service_request.h"\n#include "json/writer.h"\n',
            "http/delivery.h": "struct Delivery {};\n",
            "http/exchange.h": '#include "http/delivery.h"\n',
            "http/curl_handles.h": "#include <curl/curl.h>\n",
            "common/icu_library.h": "#include <unicode/uidna.h>\n",
            "commands/withdraw.h": '#include "api/post_json.h"\n',
        }
        # The arrows drawn past the tables: the delivery record through api, ICU's types through common.
        clean = {
            "commands/withdraw.cpp": '#include "commands/withdraw.h"\n',
            "api/service_request.cpp": '#include "http/exchange.h"\n',
            "http/url.cpp": '#include "common/icu_library.h"\n',
        }
        self.assertEqual(self.check({**headers, **clean}), [])
        cases = [
            ("api/post_json.h", '#include "http/exchange.h"\n', "commands/withdraw.h:1",
             'commands reaches http ("http/exchange.h") through "api/post_json.h"'),
            ("main.cpp", '#include "commands/withdraw.h"\n', "main.cpp:1",
             'main reaches api ("api/post_json.h") through "commands/withdraw.h"'),
            ("main.cpp", '#include "commands/withdraw.h"\n', "main.cpp:1", 'main reaches http ("http/delivery.h")'),
            ("api/client.cpp", '#include "http/curl_handles.h"\n', "api/client.cpp:1",
             "api reaches <curl/curl.h>, which only http may use"),
            ("json/text.cpp", '#include "common/icu_library.h"\n', "json/text.cpp:1", "json reaches <unicode/uidna.h>"),
        ]
        for name, text, where, expected in cases:
            with self.subTest(name=name, expected=expected):
                found = self.check({**headers, name: text})
                self.assertTrue(any(line.startswith(where) and expected in line for line in found), found)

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
