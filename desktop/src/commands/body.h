// body.h: what the command bodies share: the engine of the call's state and
// the error text of a failed engine or store result. Private to the
// command modules.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "commands/context.h"
#include "commands/errors.h"
#include "engine/engine.h"

namespace commands::body {

inline Engine& engine(const Context& ctx) { return *ctx.st->engine; }

// The rejection of a failed result: its chain text.
template <class T>
tl::unexpected<std::string> failed(const Result<T>& result) {
  return tl::unexpected(error_text(result.error()));
}

}  // namespace commands::body
