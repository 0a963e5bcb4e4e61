// provider/lazy_curl.cpp: libcurl, loaded the first time a curl function is
// called rather than when the program starts.
//
// Debian's libcurl brings a long chain of libraries of its own (GnuTLS,
// Nettle, GMP, LDAP, SASL, RTMP, SSH2, p11-kit) whose loading and
// relocation cost the desktop program about a tenth of a second before
// `main`, on the way to the first window, which makes no request at all. So
// the program links no libcurl: this file defines the few curl functions
// the code calls, with the signatures of <curl/curl.h>, and each one hands
// the call on to the real library, opened once on first use.
//
// Invariant L1: the library is opened and its functions looked up at most
// once per process, under a once flag, so any thread may make the first
// call. A library that cannot be opened makes the functions that can say so
// fail (a null handle, CURLE_FAILED_INIT, CURLUE_OUT_OF_MEMORY); the others
// are only ever given handles that those functions returned.
#include <dlfcn.h>

#include <cstdarg>
// These definitions take the place of the library's; its type-checking
// macros would rename them.
#define CURL_DISABLE_TYPECHECK
#include <mutex>

#include <curl/curl.h>

namespace {

struct Curl {
  bool loaded = false;
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  void (*free)(void*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

template <typename F>
bool find(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

const Curl& curl() {
  static Curl c;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept open for the life of the process, like a linked library.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    c.loaded = find(lib, "curl_global_init", c.global_init) && find(lib, "curl_easy_init", c.easy_init) &&
               find(lib, "curl_easy_setopt", c.easy_setopt) && find(lib, "curl_easy_perform", c.easy_perform) &&
               find(lib, "curl_easy_getinfo", c.easy_getinfo) && find(lib, "curl_easy_reset", c.easy_reset) &&
               find(lib, "curl_easy_cleanup", c.easy_cleanup) && find(lib, "curl_easy_strerror", c.easy_strerror) &&
               find(lib, "curl_slist_append", c.slist_append) &&
               find(lib, "curl_slist_free_all", c.slist_free_all) && find(lib, "curl_free", c.free) &&
               find(lib, "curl_url", c.url) && find(lib, "curl_url_cleanup", c.url_cleanup) &&
               find(lib, "curl_url_set", c.url_set) && find(lib, "curl_url_get", c.url_get) &&
               find(lib, "curl_url_strerror", c.url_strerror);
  });
  return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

// The one argument after the option is read with the type the option's
// number range gives it, as libcurl itself reads it, and passed on as such.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

// Every piece of information is written through the pointer that follows.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

void curl_easy_reset(CURL* handle) { curl().easy_reset(handle); }

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl no se pudo cargar";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}

void curl_free(void* p) {
  if (curl().loaded) curl().free(p);
}

CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
  if (curl().loaded) curl().url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  return curl().loaded ? curl().url_set(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags) {
  return curl().loaded ? curl().url_get(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  return curl().loaded ? curl().url_strerror(code) : "libcurl no se pudo cargar";
}

}  // extern "C"
