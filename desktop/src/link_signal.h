// link_signal.h: the suite link's `Changed` signal, by which this
// application tells its sibling applications that data it shares has
// changed (the topic "calendar.agenda" after each agenda refresh).
//
// A small emitter of our own until the link server exists: it sends the
// signal of interface com.ostrelsystems.Link1 from the object
// /com/ostrelsystems/Link1 on the process's shared session-bus connection,
// the one the link server will own its name on, so receivers that match on
// the sender keep working when the server arrives.
#pragma once

#include <string_view>

#include "core_error.h"

namespace link_signal {

inline constexpr const char* kObjectPath = "/com/ostrelsystems/Link1";
inline constexpr const char* kInterface = "com.ostrelsystems.Link1";
inline constexpr const char* kAgendaTopic = "calendar.agenda";

// Broadcasts `Changed` (topic) on the session bus and waits until it has
// left this process; the bus library's error otherwise. Blocking: callers
// on the main thread or a worker run it on a short thread of its own.
Result<void> emit_changed(std::string_view topic);

// `Changed` with the topic "calendar.agenda", on a new detached thread; the
// caller does not wait and a failure leaves no trace, as the siblings
// simply keep their older copy of the agenda.
void notify_agenda_changed();

}  // namespace link_signal
