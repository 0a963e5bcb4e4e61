// context.h: what every command body receives besides its JSON arguments,
// and what it gives back.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/app_handle.h"
#include "state.h"

namespace commands {

// The implicit arguments: `st`, the shared application state, and `app`,
// the application handle. A task on the runtime copies the context and so
// holds its own reference to the state.
struct Context {
  std::shared_ptr<AppState> st;
  AppHandle app;
};

// A body's result as the page receives it: a JSON value (null for none), or
// the error text (errors.h) that rejects the call.
using Answer = tl::expected<nlohmann::json, std::string>;

}  // namespace commands
