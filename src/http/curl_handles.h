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

struct MultiHandleDeleter {
  const CurlLibrary* library;
  void operator()(CURLM* multi) const { library->multiCleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

// An easy handle added to a multi handle for one transfer, and removed from it when this goes: the
// transfer is stopped where it stands, the connections it made stay in the multi handle's cache.
class MultiAttachment {
 public:
  MultiAttachment(const CurlLibrary& library, CURLM* multi, CURL* easy)
      : library_(library), multi_(multi), easy_(easy), code_(library.multiAddHandle(multi, easy)) {}
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  ~MultiAttachment() {
    if (code_ == CURLM_OK) library_.multiRemoveHandle(multi_, easy_);
  }
  CURLMcode code() const { return code_; }

 private:
  const CurlLibrary& library_;
  CURLM* multi_;
  CURL* easy_;
  CURLMcode code_;
};

}  // namespace http
