// Tests for UTF-8 decoding, trimming, case mapping and quoting.
#include "common/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

namespace common {

namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(Text, DecodeRuneValidAndInvalid) {
  struct RuneCase {
    std::string input;
    char32_t codePoint;
    std::size_t length;
    bool valid;
  };
  const std::vector<RuneCase> cases = {
      {"a", U'a', 1, true},
      {"\xC3\xA7", U'ç', 2, true},
      {"\xE2\x80\xA8", U'\u2028', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xFF", replacementCharacter, 1, false},
      {"\x80", replacementCharacter, 1, false},
      {"\xC0\xAF", replacementCharacter, 1, false},          // overlong '/'
      {"\xE0\x80\xAF", replacementCharacter, 1, false},      // overlong
      {"\xED\xA0\x80", replacementCharacter, 1, false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", replacementCharacter, 1, false},  // above U+10FFFF
      {"\xE2\x82", replacementCharacter, 1, false},          // cut short
      {"\xC3(", replacementCharacter, 1, false},             // bad continuation
  };
  for (const auto& c : cases) {
    Rune r = decodeRune(c.input, 0);
    EXPECT_EQ(r.codePoint, c.codePoint) << c.input;
    EXPECT_EQ(r.length, c.length) << c.input;
    EXPECT_EQ(r.valid, c.valid) << c.input;
  }
}

TEST(Text, TrimSpace) {
  const std::vector<Case> cases = {
      {"", ""},
      {"  \t\n\v\f\r", ""},
      {" abc ", "abc"},
      {"\xC2\x85"
       "a b\xC2\xA0",
       "a b"},                             // U+0085 and U+00A0
      {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},  // U+1680, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"\xFF \xFF", "\xFF \xFF"},          // invalid bytes are kept
      {" \xA0 ", "\xA0"},                  // a lone 0xA0 byte is not U+00A0
      {"\x1C x \x1F", "\x1C x \x1F"},      // separators U+001C..U+001F are not
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.input), c.expected) << quote(c.input);
}

TEST(TrimBytesTest, RemovesOnlyTheGivenBytesAtEachEnd) {
  EXPECT_EQ(trimBytes("\"'value\"'\"", "\"'"), "value");
  EXPECT_EQ(trimBytes("it's", "\"'"), "it's");
  EXPECT_EQ(trimBytes(" \t a b\t ", " \t"), "a b");
  EXPECT_EQ(trimBytes("\"\"", "\"'"), "");
  EXPECT_EQ(trimTrailingBytes("\r\nHTTP/1.1 200 OK\r\n", "\r\n"), "\r\nHTTP/1.1 200 OK");
  EXPECT_EQ(trimTrailingBytes("\r\n", "\r\n"), "");
  // An empty result still points into the text, as callers that compare positions expect.
  const std::string_view quotes = "\"\"";
  EXPECT_EQ(trimBytes(quotes, "\"").data(), quotes.data() + quotes.size());
  EXPECT_EQ(trimTrailingBytes(quotes, "\"").data(), quotes.data());
}

TEST(Text, WithoutLeadingZeros) {
  const std::vector<Case> cases = {{"007", "7"}, {"0", "0"}, {"000", "0"}, {"100", "100"}, {"", ""}, {"0x1", "x1"}};
  for (const auto& c : cases) EXPECT_EQ(withoutLeadingZeros(c.input), c.expected) << quote(c.input);
}

TEST(Text, ListItemsAreTheTextBetweenSeparatorsEmptyOnesIncluded) {
  const auto items = [](std::string_view list, char separator) {
    std::vector<std::string> seen;
    EXPECT_TRUE(allListItems(list, separator, [&seen](std::string_view item) {
      seen.emplace_back(item);
      return true;
    }));
    return seen;
  };
  EXPECT_EQ(items("", ','), std::vector<std::string>{""});
  EXPECT_EQ(items("a", ','), std::vector<std::string>{"a"});
  EXPECT_EQ(items(" a ,,b,", ','), (std::vector<std::string>{" a ", "", "b", ""}));
  EXPECT_EQ(items("/etc/ssl:/opt,x", ':'), (std::vector<std::string>{"/etc/ssl", "/opt,x"}));

  // Both stop at the first item that decides, trying nothing after it.
  std::vector<std::string> tried;
  const auto isB = [&tried](std::string_view item) {
    tried.emplace_back(item);
    return item == "b";
  };
  EXPECT_TRUE(anyListItem("a,b,c", ',', isB));
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "b"}));
  tried.clear();
  EXPECT_FALSE(anyListItem("a,c", ',', isB));
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "c"}));
  tried.clear();
  EXPECT_FALSE(allListItems("c,a,b", ',', [&](std::string_view item) { return !isB(item); }));
  EXPECT_EQ(tried, (std::vector<std::string>{"c", "a", "b"}));
  tried.clear();
  EXPECT_FALSE(allListItems("b,a", ',', [&](std::string_view item) { return !isB(item); }));
  EXPECT_EQ(tried, (std::vector<std::string>{"b"}));
}

TEST(Text, AsciiCaseAlone) {
  EXPECT_EQ(asciiLowerCopy("SOCKS5h://X\xC3\x89"), "socks5h://x\xC3\x89");
  EXPECT_TRUE(equalIgnoringAsciiCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalIgnoringAsciiCase("gzip", "gzi"));
  EXPECT_FALSE(equalIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // É and é differ: only ASCII letters fold
  EXPECT_FALSE(equalIgnoringAsciiCase("a[", "A{"));              // [ and { are no letters
}

TEST(Text, ToUpperSimple) {
  const std::vector<Case> cases = {
      {"cpf", "CPF"},
      {"eMaIl", "EMAIL"},
      {"ç é", "Ç É"},
      {"ß", "ß"},  // no single-character upper case
      {"ǆ", "Ǆ"},
      {"a\xFF"
       "b",
       "A\xEF\xBF\xBD"
       "B"},  // invalid byte becomes U+FFFD
      {"", ""},
      {" chave ", " CHAVE "},
  };
  for (const auto& c : cases) EXPECT_EQ(toUpperSimple(c.input), c.expected) << quote(c.input);
}

TEST(Text, FoldCaseSimple) {
  EXPECT_EQ(foldCaseSimple("DaTa"), "data");
  EXPECT_EQ(foldCaseSimple("\xE2\x84\xAA"), "k");  // KELVIN SIGN
  EXPECT_EQ(foldCaseSimple("\xC5\xBF"), "s");      // LONG S
  EXPECT_EQ(foldCaseSimple("ß"), "ß");             // full folding would give "ss"
}

TEST(Text, Quote) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7F", R"("\x7f")"},
      {"\xFF\xFE", R"("\xff\xfe")"},
      {"\xC2\x80", R"("\u0080")"},  // C1 control
      {"\xC2\xA0", R"("\u00a0")"},  // no-break space
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xE2\x80\x8B", R"("\u200b")"},  // format character
      {"e\xCC\x81", "\"e\xCC\x81\""},   // combining mark stays
      {"çãé€", "\"çãé€\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji stays
      {"\xF0\x9D\x90\x80", "\"\xF0\x9D\x90\x80\""},  // U+1D400, a letter outside the BMP
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},       // U+E0001, a format character
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},          // an encoded U+FFFD is printable
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},       // private use
      {"1.5", R"("1.5")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.input), c.expected) << c.expected;
}

std::string utf8(char32_t c) {
  std::string out;
  appendUtf8(out, c);
  return out;
}

// What ICU, linked here directly, makes of each character of `s`: the reference for the helpers,
// which take ASCII text without ICU and load it for anything else.
template <class Map>
std::string mapWithIcu(std::string_view s, Map map) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    appendUtf8(out, r.valid ? static_cast<char32_t>(map(static_cast<UChar32>(r.codePoint))) : replacementCharacter);
    i += r.length;
  }
  return out;
}

std::string upperWithIcu(std::string_view s) { return mapWithIcu(s, u_toupper); }
std::string foldWithIcu(std::string_view s) {
  return mapWithIcu(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

TEST(Text, CaseMappingAgreesWithIcuOnEveryCharacter) {
  // Every scalar value alone, then in ASCII company: a few characters outside ASCII map into it (the
  // Kelvin sign folds to 'k', the long s upper-cases to 'S', the dotless i to 'I').
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string alone = utf8(c);
    ASSERT_EQ(toUpperSimple(alone), upperWithIcu(alone)) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(foldCaseSimple(alone), foldWithIcu(alone)) << std::hex << static_cast<unsigned>(c);
  }
  const std::vector<std::string> texts = {
      "\u212Aey",                    // KELVIN SIGN
      "\u017Ftatus",                 // LONG S
      "\u0131d",                     // DOTLESS I
      "\u0130d",                     // CAPITAL I WITH DOT ABOVE
      "Stra\u00DFe",                 // SHARP S
      "\u01C6ab",                    // DŽ in its lower-case form
      "\u1FB3x",                     // GREEK SMALL LETTER ALPHA WITH YPOGEGRAMMENI
      "\uFB00z",                     // LATIN SMALL LIGATURE FF
      "E-mail \u00E9\xFF\xE2\x82!",  // invalid bytes among the others
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(toUpperSimple(text), upperWithIcu(text)) << quote(text);
    EXPECT_EQ(foldCaseSimple(text), foldWithIcu(text)) << quote(text);
  }
}

TEST(Text, QuoteKeepsExactlyWhatIcuCallsPrintable) {
  const auto printable = [](char32_t c) {
    const auto mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
  };
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string alone = utf8(c);
    const bool kept = quote(alone) == "\"" + alone + "\"";
    ASSERT_EQ(kept, printable(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace

}  // namespace common
