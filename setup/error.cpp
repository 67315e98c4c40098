/*
 * Builds wrapped errors that carry the cause's code upward, so notFound() still answers correctly
 * after repeated wrapping.
 */
#include "error.h"

namespace krv::setup {

Error Error::wrap(std::string_view prefix, const Error& cause) {
  Error e(std::string(prefix) + ": " + cause.text_, cause.code_);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::notFound() const {
  // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND.
  return code_ == 2 || code_ == 3;
}

}  // namespace krv::setup
