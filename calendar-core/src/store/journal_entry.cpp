#include "store/journal_entry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace journal_entry {
namespace {

using nlohmann::json;

CoreError entry_error(std::size_t index, std::string_view what) {
  return CoreError::message(fmt::format("entrada {} del diario: {}", index, what));
}

Result<std::string> required_text(const json& value, std::size_t index, std::string_view key) {
  if (!value.is_string()) return tl::unexpected(entry_error(index, fmt::format("{} debe ser un texto", key)));
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& value, std::size_t index) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return tl::unexpected(entry_error(index, "before debe ser un texto o null"));
  return value.get<std::string>();
}

Result<JournalEntry> read_object(const json& element, std::size_t index) {
  // Repeated keys were already refused by the strict reader.
  const char* missing = !element.contains("calendarId") ? "calendarId" : !element.contains("remoteId") ? "remoteId" : nullptr;
  if (missing != nullptr) return tl::unexpected(entry_error(index, fmt::format("falta la clave {}", missing)));
  JournalEntry entry;
  auto calendar = required_text(element["calendarId"], index, "calendarId");
  if (!calendar) return tl::unexpected(calendar.error());
  auto remote = required_text(element["remoteId"], index, "remoteId");
  if (!remote) return tl::unexpected(remote.error());
  entry.calendar_id = std::move(*calendar);
  entry.remote_id = std::move(*remote);
  if (auto it = element.find("before"); it != element.end()) {
    auto before = optional_text(*it, index);
    if (!before) return tl::unexpected(before.error());
    entry.before = std::move(*before);
  }
  return entry;
}

// The positional form (calendarId, remoteId, before), which older writers used.
Result<JournalEntry> read_array(const json& element, std::size_t index) {
  if (element.size() != 3) {
    return tl::unexpected(entry_error(index, fmt::format("se esperaban 3 valores y hay {}", element.size())));
  }
  auto calendar = required_text(element[0], index, "calendarId");
  if (!calendar) return tl::unexpected(calendar.error());
  auto remote = required_text(element[1], index, "remoteId");
  if (!remote) return tl::unexpected(remote.error());
  auto before = optional_text(element[2], index);
  if (!before) return tl::unexpected(before.error());
  return JournalEntry{std::move(*calendar), std::move(*remote), std::move(*before)};
}

}  // namespace

Result<std::string> write_list(const std::vector<JournalEntry>& entries) {
  // ordered_json keeps the key order calendarId, remoteId, before.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const JournalEntry& e : entries) {
    nlohmann::ordered_json item;
    item["calendarId"] = e.calendar_id;
    item["remoteId"] = e.remote_id;
    item["before"] = e.before ? nlohmann::ordered_json(*e.before) : nlohmann::ordered_json(nullptr);
    list.push_back(std::move(item));
  }
  // The store takes texts in as UTF-8, but a row an older version wrote may
  // still hold other bytes: refusing them would make that event impossible
  // to change or delete. They are kept as U+FFFD, as the store would now
  // keep them anyway when undo writes the copy back.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<JournalEntry>> read_list(std::string_view text) {
  auto document = strict_json::parse(text);
  if (!document) return tl::unexpected(document.error());
  if (!document->is_array()) return tl::unexpected(CoreError::message("las entradas del diario no son un array JSON"));
  std::vector<JournalEntry> entries;
  entries.reserve(document->size());
  for (std::size_t i = 0; i < document->size(); ++i) {
    const json& element = (*document)[i];
    Result<JournalEntry> entry = element.is_object()  ? read_object(element, i)
                                 : element.is_array() ? read_array(element, i)
                                                      : tl::unexpected(entry_error(i, "se esperaba un objeto o un array"));
    if (!entry) return tl::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace journal_entry
