/*
 * Builds errors that hold a copy of their cause, forming a chain that is() searches from the
 * outermost error inwards.
 */
#include "base/error.h"

namespace krv {

Error::Error(std::string text, ErrorKind kind, int code)
    : text_(std::move(text)), kind_(kind), code_(code) {}

Error Error::wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.text();
  return withCause(std::move(text), cause);
}

Error Error::withCause(std::string text, const Error& cause) {
  // The new error's own kind stays Generic and its code 0; is() finds the cause's kind.
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace krv
