// Runs the public JSON conformance corpus through the reader, alone and inside an envelope.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "json/test_records.h"

namespace {

namespace fs = std::filesystem;

const fs::path corpusDir = QUENVO_JSON_CORPUS_DIR;

std::map<std::string, std::string> corpusFiles(char prefix) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(corpusDir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != prefix || name[1] != '_') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files[name] = content.str();
  }
  return files;
}

// Whether `text` is accepted as a value: on its own, and as an ignored member of an envelope.
std::pair<bool, bool> accepted(const std::string& text) {
  testEnvelope envelope;
  const bool alone = json::validateJson(text).has_value();
  const bool embedded = json::readRecord("{\"ignored\":" + text + ",\"data\":{\"text\":\"t\"}}", envelope).has_value();
  if (embedded) {
    EXPECT_EQ(envelope.Data.Text, "t");
  }
  return {alone, embedded};
}

TEST(JsonCorpus, AcceptsEveryValidText) {
  const auto files = corpusFiles('y');
  ASSERT_GT(files.size(), 90u);
  for (const auto& [name, text] : files) {
    EXPECT_EQ(accepted(text), std::make_pair(true, true)) << name;
  }
}

TEST(JsonCorpus, RejectsEveryInvalidText) {
  // Texts that are no value on their own but become one when followed by the envelope's next member.
  const std::set<std::string> validWhenEmbedded = {};
  const auto files = corpusFiles('n');
  ASSERT_GT(files.size(), 180u);
  for (const auto& [name, text] : files) {
    const auto [alone, embedded] = accepted(text);
    EXPECT_FALSE(alone) << name;
    EXPECT_EQ(embedded, validWhenEmbedded.contains(name)) << name;
  }
}

TEST(JsonCorpus, DecidesTheImplementationDefinedTexts) {
  // Numbers out of a float's range are only checked for syntax; bad UTF-8 and lone surrogates are
  // read as U+FFFD; a byte-order mark and UTF-16 are no JSON white space; 500 levels are within the limit.
  const std::map<std::string, bool> decisions = {
      {"i_number_double_huge_neg_exp.json", true},
      {"i_number_huge_exp.json", true},
      {"i_number_neg_int_huge_exp.json", true},
      {"i_number_pos_double_huge_exp.json", true},
      {"i_number_real_neg_overflow.json", true},
      {"i_number_real_pos_overflow.json", true},
      {"i_number_real_underflow.json", true},
      {"i_number_too_big_neg_int.json", true},
      {"i_number_too_big_pos_int.json", true},
      {"i_number_very_big_negative_int.json", true},
      {"i_object_key_lone_2nd_surrogate.json", true},
      {"i_string_1st_surrogate_but_2nd_missing.json", true},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
      {"i_string_UTF-16LE_with_BOM.json", false},
      {"i_string_UTF-8_invalid_sequence.json", true},
      {"i_string_UTF8_surrogate_U+D800.json", true},
      {"i_string_incomplete_surrogate_and_escape_valid.json", true},
      {"i_string_incomplete_surrogate_pair.json", true},
      {"i_string_incomplete_surrogates_escape_valid.json", true},
      {"i_string_invalid_lonely_surrogate.json", true},
      {"i_string_invalid_surrogate.json", true},
      {"i_string_invalid_utf-8.json", true},
      {"i_string_inverted_surrogates_U+1D11E.json", true},
      {"i_string_iso_latin_1.json", true},
      {"i_string_lone_second_surrogate.json", true},
      {"i_string_lone_utf8_continuation_byte.json", true},
      {"i_string_not_in_unicode_range.json", true},
      {"i_string_overlong_sequence_2_bytes.json", true},
      {"i_string_overlong_sequence_6_bytes.json", true},
      {"i_string_overlong_sequence_6_bytes_null.json", true},
      {"i_string_truncated-utf-8.json", true},
      {"i_string_utf16BE_no_BOM.json", false},
      {"i_string_utf16LE_no_BOM.json", false},
      {"i_structure_500_nested_arrays.json", true},
      {"i_structure_UTF-8_BOM_empty_object.json", false},
  };
  const auto files = corpusFiles('i');
  EXPECT_EQ(files.size(), decisions.size());
  for (const auto& [name, text] : files) {
    ASSERT_TRUE(decisions.contains(name)) << "no decision for " << name;
    const bool expected = decisions.at(name);
    EXPECT_EQ(accepted(text), std::make_pair(expected, expected)) << name;
  }
}

}  // namespace
