// handoff_commands.h: the commands that hand something to another
// application of the suite: an event to the notes application, a message
// to an event's guests or to an invitation's organiser through the mail
// application, and opening a sibling application.
//
// Each decodes its keys, builds the request's payload and sends it with
// link::send_to_app from the calling thread, which waits for the whole
// exchange. The answer is null when the send succeeded (the reply's result
// is dropped) and otherwise the send's failure text, which the front end
// shows as it is.
#pragma once

#include "commands/args.h"
#include "commands/context.h"

namespace commands::handoff {

// `link_open` {app}: asks the sibling application to come to the front,
// starting it when it is not running.
Answer link_open(const Context& ctx, const Args& args);

// `send_to_note` {title, bodyMd, link, label}: a note about the event, with
// the event's link as its source.
Answer send_to_note(const Context& ctx, const Args& args);

// `mail_attendees` {to, subject, link}: a message to the guests; `to` is
// passed on as the front end gave it.
Answer mail_attendees(const Context& ctx, const Args& args);

// `reply_via_mail` {organizer, subject, body, ics}: a message to the
// organiser with the invitation answer attached as "respuesta.ics".
Answer reply_via_mail(const Context& ctx, const Args& args);

}  // namespace commands::handoff
