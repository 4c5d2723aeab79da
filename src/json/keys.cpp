// Matching an object's keys to a record's fields.
#include "json/keys.h"

#include "common/text.h"

namespace json {
namespace {

// Whether the ASCII text `key` folds to `folded`, without making its folded form.
bool asciiFoldsTo(std::string_view key, std::string_view folded) {
  if (key.size() != folded.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (common::asciiLower(key[i]) != folded[i]) return false;
  }
  return true;
}

}  // namespace

common::Result<std::size_t> matchKey(std::string_view key, std::span<const std::string_view> keys,
                                     std::span<const std::string> folded) {
  const bool ascii = common::isAscii(key);
  common::Result<std::string> foldedKey = ascii ? std::string() : common::foldCaseSimple(key);
  if (!foldedKey) return foldedKey.takeError();
  std::size_t firstFolded = keys.size();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
    if (firstFolded == keys.size() && (ascii ? asciiFoldsTo(key, folded[i]) : folded[i] == *foldedKey)) firstFolded = i;
  }
  return firstFolded;
}

}  // namespace json
