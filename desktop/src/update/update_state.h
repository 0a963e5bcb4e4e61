// update/update_state.h: the updater's state as the user sees it, its JSON
// form for the page (tagged by `state`, fields in declared order) and its
// debug text for the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace update {

struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
  std::int64_t at = 0;  // when the check ended, ms since the Unix epoch
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
  std::string version;
  std::string notes;                 // in the language asked for; may be empty
  std::optional<std::string> kind;   // the package that fits, none when none does
  std::optional<std::string> page;
  std::optional<std::uint64_t> size;  // of that package, in bytes
  friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
  std::string version;
  std::uint64_t done = 0, total = 0;  // bytes
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Ready {
  std::string version;
  std::string path;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  std::string error;  // the whole chain of the failure
  friend bool operator==(const Failed&, const Failed&) = default;
};

using UpdateState = std::variant<Idle, Checking, UpToDate, Available, Downloading, Ready, Failed>;

// {"state": "idle" | "checking" | "upToDate" | "available" | "downloading"
// | "ready" | "failed", then the variant's fields, absent values as null}.
nlohmann::ordered_json to_json(const UpdateState& state);

// `Idle`, `Checking`, or the variant's name and its fields by name in
// declared order: UpToDate { at: 1700000000000 }, Available { version:
// "0.2.0", notes: "", kind: Some("deb"), page: None, size: Some(12) }.
std::string debug_text(const UpdateState& state);

}  // namespace update
