// apps.h: the two constant tables every suite application carries.
//
// The sibling-application table names the seventeen member applications of
// the suite with their identities; the action table names the fifteen
// actions of the link contract with their kind. Both are compiled in and
// never change at run time. Row order is part of the contract: lookups
// return the first match, and installed manifests are sorted by it.
//
// Every comparison is exact, byte for byte and case-sensitive. The lookups
// return pointers into the tables, which live for the whole process; a null
// pointer means no row matched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace suite::link {

// What an action does to its target. The client may start a target that is
// not running only for `update` and `handoff`: a `read` needs a live answer.
enum class ActionKind : std::uint8_t {
  read = 0,
  update = 1,
  handoff = 2,
};

// One row of the sibling-application table.
struct SiblingApp {
  std::string_view id;     // the sender name, manifest stem and bus-name base
  std::string_view name;   // display name
  std::string_view color;  // descriptive only
  std::string_view icon;   // descriptive only
  std::span<const std::string_view> actions;  // the actions it serves; may be empty
  std::optional<std::string_view> app_id;        // reverse-DNS id, accepted as sender
  std::optional<std::string_view> desktop_file;  // descriptive only
  std::optional<std::string_view> flatpak_id;    // allows the Flatpak start command
  std::optional<std::string_view> scheme;        // URL scheme of its links

  // True when `action` is in this row's action list.
  bool serves(std::string_view action) const;
};

// One row of the action table.
struct LinkAction {
  std::string_view action;
  std::string_view owner;  // a sibling id, or "*" for an action every application may serve
  ActionKind kind;
};

// The sibling-application table, 17 rows in contract order (the calendar is row 1).
std::span<const SiblingApp> sibling_apps();

// The action table, 15 rows in contract order.
std::span<const LinkAction> link_actions();

// The first row whose `id` equals `id`, or null. Reverse-DNS ids are not accepted.
const SiblingApp* app_by_id(std::string_view id);

// The first row whose `id` equals `name` or, failing that, whose `app_id`
// equals it; each row is tried both ways before the next. For senders, who
// may name themselves either way.
const SiblingApp* app_by_id_or_app_id(std::string_view name);

// The action table's row named `action`, or null.
const LinkAction* action_by_name(std::string_view action);

// The table index (0 to 16) of the row whose `id` equals `id`; an id that is
// no row's ranks after every row (17). The sort key of installed manifests.
std::size_t app_position(std::string_view id);

}  // namespace suite::link
