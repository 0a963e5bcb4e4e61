// content_hash.h: the content hash that identifies an unchanged text.
//
// SipHash-1-3 with a zero key over the text's UTF-8 bytes followed by one
// byte 0xFF. The parse cache compares it as a number; subscription entity
// tags and change detection keep it as decimal text. Both forms are part of
// stored data, so the algorithm and the trailing byte must never change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace content_hash {

std::uint64_t of(std::string_view text);

// of(text) written in decimal, without sign or leading zeros.
std::string decimal(std::string_view text);

// Plain SipHash-1-3 of `bytes` under the key (k0, k1), nothing appended:
// for identifiers hashed under a random key, not for stored data.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace content_hash
