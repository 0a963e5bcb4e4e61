// update/fetch.h: one GET of the update feed.
//
// Invariants of the transfer:
//   U1. Every address it speaks to passes url_allowed (feed.h): the feed's
//       own and every redirect's, each checked before it is requested.
//   U2. The body is read up to kMaxEnvelopeBytes and one byte more; a
//       longer answer stops there with "canal demasiado grande" instead of
//       filling the memory.
#pragma once

#include <string>

#include "base/core_error.h"

namespace update {

struct FetchSettings {
  long total_timeout_ms = 20'000;  // for the whole request, per hop
  int max_redirects = 10;
};

// The body of a 2xx answer. A status outside 200 to 299 fails with
// "HTTP {}" (code and reason phrase); a transport failure with the HTTP
// client's text; an address refused by U1 with "dirección no permitida: {}".
Result<std::string> fetch_feed(const std::string& address, const FetchSettings& settings = {});

}  // namespace update
