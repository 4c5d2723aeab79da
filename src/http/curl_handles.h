// Owners of libcurl's global state, easy handle and header lists, each released through the loaded library.
#pragma once

#include <memory>

#include "http/curl_library.h"

namespace http {

// libcurl's global state, initialised for the length of one exchange and cleaned up after it.
class CurlGlobalState {
 public:
  explicit CurlGlobalState(const CurlLibrary& library)
      : library_(library), code_(library.globalInit(CURL_GLOBAL_DEFAULT)) {}
  CurlGlobalState(const CurlGlobalState&) = delete;
  CurlGlobalState& operator=(const CurlGlobalState&) = delete;
  ~CurlGlobalState() {
    if (code_ == CURLE_OK) library_.globalCleanup();
  }
  CURLcode code() const { return code_; }

 private:
  const CurlLibrary& library_;
  CURLcode code_;
};

struct EasyHandleDeleter {
  const CurlLibrary* library;
  void operator()(CURL* easy) const { library->easyCleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HeaderListDeleter {
  const CurlLibrary* library;
  void operator()(curl_slist* list) const { library->slistFreeAll(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Puts every option of the handle back to its default when it goes, connections and caches kept, so that
// the handle points at nothing of what one request set on it. Declared after the objects those options
// point at, it goes before them.
class OptionsReset {
 public:
  OptionsReset(const CurlLibrary& library, CURL* easy) : library_(library), easy_(easy) {}
  OptionsReset(const OptionsReset&) = delete;
  OptionsReset& operator=(const OptionsReset&) = delete;
  ~OptionsReset() { library_.easyReset(easy_); }

 private:
  const CurlLibrary& library_;
  CURL* easy_;
};

}  // namespace http
