// transport_shim.h: TEMPORARY stand-in for the link library's
// transport/mod.h (`Caller`, `Channel`) until it lands; delete on merging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace suite::link {

enum class Channel : std::uint8_t { bus = 0, handoff_file = 2 };

struct Caller {
  std::optional<std::filesystem::path> exe;
  std::optional<std::string> app;
  std::optional<std::uint32_t> pid;
  Channel channel = Channel::bus;
};

}  // namespace suite::link
