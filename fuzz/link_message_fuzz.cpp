// Feeds arbitrary bytes to the link's message and reply readers. Whatever
// reads must write and read back to the same record: a peer that receives
// our text sees what we meant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto message = suite::link::Message::parse(input)) {
    const std::string written = message->to_json();
    // Writing may grow a text (1e5 is written 100000.0), past the size limit.
    if (written.size() <= suite::link::kMaxTextBytes) {
      auto again = suite::link::Message::parse(written);
      if (!again || *again != *message || again->to_json() != written) std::abort();
    }
  }

  if (auto reply = suite::link::Reply::parse(input)) {
    const std::string written = reply->to_json();
    if (written.size() <= suite::link::kMaxTextBytes) {
      auto again = suite::link::Reply::parse(written);
      if (!again || *again != *reply || again->to_json() != written) std::abort();
    }
  }
  return 0;
}
