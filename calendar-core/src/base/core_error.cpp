/*
 * Builds error chains by wrapping a cause in a new message, and follows cause() until it is null
 * to join the texts or reach the first failure.
 */
#include "base/core_error.h"

CoreError CoreError::message(std::string text) { return CoreError(std::move(text)); }

CoreError CoreError::context(std::string text, CoreError cause) {
  CoreError e(std::move(text));
  e.cause_ = std::make_shared<const CoreError>(std::move(cause));
  return e;
}

std::string CoreError::full_text() const {
  std::string out = message_;
  for (const CoreError* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message_;
  }
  return out;
}

const CoreError& CoreError::innermost_error() const {
  const CoreError* e = this;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}
