#include "base/content_hash.h"

#include <bit>
#include <cstring>

namespace content_hash {
namespace {

// SipHash state: the key folded into the four constants (the zero key
// leaves them bare).
struct SipState {
  SipState(std::uint64_t k0, std::uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL), v1(k1 ^ 0x646f72616e646f6dULL), v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // One compression round per word: the "1" of SipHash-1-3.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

// SipHash-1-3 of the bytes, followed by 0xFF when `terminated`.
std::uint64_t sip13(std::uint64_t k0, std::uint64_t k1, std::string_view text, bool terminated) {
  SipState s(k0, k1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes + i));

  // The tail: the remaining bytes, then the 0xFF terminator when asked for,
  // then zeros, with the message length (terminator included) in the top byte.
  unsigned char tail[16] = {};
  const std::size_t rest = text.size() - whole;
  if (rest > 0) std::memcpy(tail, bytes + whole, rest);
  const std::size_t tail_len = rest + (terminated ? 1 : 0);
  if (terminated) tail[rest] = 0xFF;
  const std::uint64_t length = text.size() + (terminated ? 1 : 0);
  if (tail_len == 8) {  // the terminator fills the last word exactly
    s.absorb(load_le(tail));
    s.absorb(length << 56);
  } else {
    s.absorb(load_le(tail) | (length << 56));
  }

  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();  // the "3" of SipHash-1-3
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t of(std::string_view text) { return sip13(0, 0, text, true); }

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return sip13(k0, k1, bytes, false);
}

std::string decimal(std::string_view text) { return std::to_string(of(text)); }

}  // namespace content_hash
