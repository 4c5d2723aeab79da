// Fuzz target: NO_PROXY lists (they may come from an untrusted .env) against any host and port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/proxy_choice.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The next field of `input`, up to a line feed.
std::string_view takeField(std::string_view& input) {
  const std::size_t end = input.find('\n');
  const std::string_view field = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using http::bypassesProxy;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view first = takeField(input);
  const std::string_view second = takeField(input);
  const std::string_view host = takeField(input);
  const std::string_view port = input;

  const std::string both = std::string(first) + "," + std::string(second);
  const bool direct = bypassesProxy(both, host, port);
  // An entry matches on its own: the order of the entries does not count, nor does adding others.
  check(direct == bypassesProxy(std::string(second) + "," + std::string(first), host, port));
  check(direct == (bypassesProxy(first, host, port) || bypassesProxy(second, host, port)));
  check(bypassesProxy(both + ",*", host, port));
  return 0;
}
