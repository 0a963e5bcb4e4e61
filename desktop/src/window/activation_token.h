// activation_token.h: the desktop activation token of a second start, which
// lets the running instance raise its window on desktops that refuse focus
// changes the user did not ask for. The launcher gives it to the second
// start in XDG_ACTIVATION_TOKEN; it travels to the running instance as the
// argument "--zent-activation-token=<token>".
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "window/single_instance.h"

namespace front {

inline constexpr std::string_view kActivationTokenArg = "--zent-activation-token=";

// The token among a hand-over's arguments: the first argument that begins
// with the prefix decides, and an empty token there gives none.
std::optional<std::string> take_activation_token(std::span<const std::string> args);

// Start-up, before the shell exists. With a non-empty XDG_ACTIVATION_TOKEN
// and a running instance owning the guard of `app_id`, hands it `args` (the
// program path first) plus the token argument, and this process's working
// folder. True when the running instance took them: the caller then ends
// with status 0. False in every other case (no token, no bus, no running
// instance, a failed call): start-up goes on and the guard decides.
// Waits at most `timeout` for the running instance.
bool forward_activation_token(std::string_view app_id, std::span<const std::string> args,
                              std::chrono::milliseconds timeout = single_instance::kHandOverBudget);

}  // namespace front
