// Key matching for the JSON reader.
#include "json/reader.h"

#include "common/text.h"

namespace json {

std::string foldKey(std::string_view key) {
  bool ascii = true;
  for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return foldCaseSimple(key);
  std::string folded(key);
  for (char& c : folded) c = asciiLower(c);
  return folded;
}

}  // namespace json
