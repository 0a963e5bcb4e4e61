// transport/mod.h: both ends of one link exchange, whatever carries it.
//
// Receiving: who sent a request (identified from the calling process and the
// installed manifests), whether that sender may say so, and the way from the
// raw text to the reply the application's handler gives. Requests keep no
// state between them: every one reads the manifests and the calling
// process's files anew.
//
// Sending: `send` checks a message as its receiver will, calls the target on
// the bus and, when it is not running, starts it with the message in a
// hand-off file (never for a read, which needs a live answer). Nothing is
// kept between sends. Nothing here logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "manifest.h"
#include "message.h"

namespace suite::link {

struct SiblingApp;

// How a request reached the server. The value 1 is reserved.
enum class Channel : std::uint8_t {
  bus = 0,           // the method Handle on the session bus
  handoff_file = 2,  // a hand-off file named with --link
};

// What the server knows about the sender of one request.
struct Caller {
  std::optional<std::filesystem::path> exe;  // /proc/<pid>/exe as the kernel reports it
  std::optional<std::string> app;            // the installed application it was identified as
  std::optional<std::uint32_t> pid;          // as the bus daemon reported it
  Channel channel = Channel::bus;

  // A request counts as verified when its sender was identified or it came
  // in a hand-off file, which only the user's own programs can write.
  bool verified() const { return app.has_value() || channel == Channel::handoff_file; }
  friend bool operator==(const Caller&, const Caller&) = default;
};

// The application's handler of accepted requests. It receives a copy of the
// parsed, target-checked and sender-checked message; several calls may run
// at once on different threads.
using Handler = std::function<Reply(Message, Caller)>;

// From the request text to the reply: parse (an error reply carries the raw
// `id` when the text is an object with a string `id`), check the target is
// `app` and serves the action, check the sender, call the handler; the
// reply's `re` is always the request's id.
Reply handle_incoming(const SiblingApp& app, std::string_view text, Caller caller, const Handler& handler);

// Identifies process `pid` against the installed manifests, read anew.
Caller caller_app(Channel channel, std::uint32_t pid);

// Identifies process `pid` against `manifests`, taken in order: by its
// executable for a manifest without arguments, else by the first
// `APPIMAGE=` entry of its environment for any manifest.
Caller identify_caller(Channel channel, std::uint32_t pid, const std::vector<Manifest>& manifests);

// An identified caller must be the application its message names; an
// unidentified caller on the bus may not ask for an `update` action.
// Failures are `denied`.
Result<void> check_sender(const Caller& caller, const Message& message);

// The bound of one send's bus exchange.
inline constexpr std::chrono::seconds kSendTimeout{8};

// Delivers `message` to application `target` (a short id) and returns its
// Reply, which may be a refusal (`ok` false). Fails with the message's own
// check, `unknown_app`, `not_installed` (no installed manifest: no bus
// traffic at all), `transport` "sin respuesta" after the bound, `transport`
// "no está en marcha" for a read action to a target that is not running, or
// what starting it gives. A started target is answered for at once with
// {"launched":true}. Blocks the calling thread; safe on any thread that is
// not iterating a GLib main context the exchange would need (it uses a
// private one).
Result<Reply> send(std::string_view target, const Message& message);
// The same with another bound, for tests of the bound.
Result<Reply> send(std::string_view target, const Message& message, std::chrono::milliseconds timeout);

// Writes `message` as a hand-off file and starts `manifest`'s program with
// its arguments, then "--link" and the file's path, standard streams on the
// null device, without a shell, not waited for. `not_installed` when its exe
// is no longer a regular file (nothing is written then).
Result<void> launch_with_handoff(const Manifest& manifest, const Message& message);

}  // namespace suite::link
