// update/trusted_key.cpp: the build's own update constants, compiled apart
// from the rest so a build names them in one place (the CMake cache
// variables ZC_UPDATE_PUBLIC_KEY and ZC_UPDATE_ORIGIN). The repository
// holds no key: a build without one trusts no feed.
#include "update/feed.h"

#ifndef ZC_UPDATE_PUBLIC_KEY
#define ZC_UPDATE_PUBLIC_KEY ""
#endif
#ifndef ZC_UPDATE_ORIGIN
#define ZC_UPDATE_ORIGIN ""
#endif

namespace update {

TrustedKeys builtin_keys() {
  constexpr const char* kKey = ZC_UPDATE_PUBLIC_KEY;
  if (*kKey == '\0') return {};  // F1: nothing is trusted
  return {{"c1", kKey}};
}

std::string builtin_feed_url() { return feed_url_on(ZC_UPDATE_ORIGIN); }

}  // namespace update
