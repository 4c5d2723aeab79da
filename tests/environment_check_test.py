"""Tests that the environment check flags each read of a variable off its module's list, and passes a clean tree."""

import shutil
import tempfile
import unittest
from pathlib import Path

import environment_check
import source_check

HTTP_LIST = (
    'inline constexpr char proxyVariable[] = "HTTPS_PROXY";\n'
    'inline constexpr char lowerVariable[] = "https_proxy";\n'
)
API_LIST = 'inline constexpr char keyVariable[] = "QV_KEY";\n'
# A transport that reads its variables through helpers, as http/settings.cpp does.
HTTP_SETTINGS = """
namespace {
std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
std::string firstSet(const char* upper,
                     const char* lower) {
  std::string_view value = variable(upper);
  if (value.empty()) value = variable(lower);
  return std::string(value);
}
}  // namespace
Settings readSettings() { return Settings{firstSet(proxyVariable, http::lowerVariable)}; }
"""


class EnvironmentCheckTest(unittest.TestCase):
    def check(self, files: dict[str, str]) -> list[str]:
        return source_check.check_tree(files, environment_check.check)

    def tree(self) -> dict[str, str]:
        return {
            "http/environment.h": HTTP_LIST,
            "http/settings.cpp": HTTP_SETTINGS,
            "api/environment.h": API_LIST,
            "api/key.cpp": 'std::string key() {\n  return std::getenv(keyVariable);\n}\n'
            'bool quiet() { return ::secure_getenv("QV_KEY") != nullptr; }\n',
            "cli/env_file_test.cpp": 'TEST(A, B) { std::getenv(name.c_str()); std::getenv("ANY"); }\n',
            "main.cpp": '// std::getenv("IN_A_COMMENT") and environ are words of a comment\n'
            'int main() { puts("getenv(x)"); }\n',
        }

    def test_reads_of_listed_names_pass(self) -> None:
        self.assertEqual(self.check(self.tree()), [])

    def test_each_read_off_the_list_is_reported_with_its_line(self) -> None:
        cases = [
            # A literal off the module's list, and another module's name.
            ("http/extra.cpp", 'int f() {\n  return std::getenv("SSLKEYLOGFILE") != nullptr;\n}\n',
             "http/extra.cpp:2: http reads SSLKEYLOGFILE, which is not on http/environment.h"),
            ("http/extra.cpp", 'int f() { return std::getenv(keyVariable) != nullptr; }\n',
             "http/extra.cpp:1: http reads QV_KEY, which is not on http/environment.h"),
            # A module without a list of its own.
            ("json/reader.cpp", 'int f() { return getenv("QV_KEY") != nullptr; }\n',
             "json/reader.cpp:1: json reads QV_KEY, which is not on json/environment.h"),
            # An unlisted name passed through the helpers.
            ("http/settings.cpp",
             HTTP_SETTINGS + 'std::string other() { return firstSet("ALL_PROXY", lowerVariable); }\n',
             "http/settings.cpp:4: http reads ALL_PROXY, which is not on http/environment.h"),
            # Names the check cannot tell: computed, or a parameter of a function that this file never calls.
            ("http/extra.cpp", 'int f(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }\n',
             "http/extra.cpp:1: http reads a variable whose name the check cannot tell (name.c_str())"),
            ("http/extra.cpp", 'const char* read(const char* name) { return secure_getenv(name); }\n',
             "http/extra.cpp:1: http reads a variable whose name the check cannot tell (name)"),
            ("http/extra.cpp", 'int f() { return __secure_getenv(prefix + "X") != nullptr; }\n',
             "cannot tell"),
            ("http/extra.cpp", "const auto read = &std::getenv;\n", "http/extra.cpp:1: http hands getenv on"),
            ("common/all.cpp", 'extern char** environ;\n',
             "common/all.cpp:1: common reads the whole environment (environ)"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name, expected=expected):
                found = self.check({**self.tree(), name: text})
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])

    def test_the_sources_pass_and_fail_once_the_transport_reads_another_variable(self) -> None:
        source_root = Path(__file__).resolve().parent.parent / "src"
        self.assertEqual(environment_check.check(source_root), [])
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory) / "src"
            shutil.copytree(source_root, root)
            settings = root / "http" / "settings.cpp"
            added = '\nbool http::logsKeys() { return variable("SSLKEYLOGFILE") != ""; }\n'
            settings.write_text(settings.read_text(encoding="utf-8") + added, encoding="utf-8")
            found = environment_check.check(root)
        self.assertEqual(len(found), 1, found)
        self.assertIn("http reads SSLKEYLOGFILE, which is not on http/environment.h", found[0])

    def test_an_empty_tree_fails(self) -> None:
        self.assertEqual(len(self.check({})), 1)


if __name__ == "__main__":
    unittest.main()
