// Error values for expected failures.
//
// An Error carries one line of text for the user. Context is put in front of
// a cause with Error::wrap ("context: cause"), and the cause stays reachable,
// so a caller can still ask whether a file simply did not exist or whether an
// operation was cancelled, however many layers of context were added.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace krv {

enum class ErrorKind {
  Generic,
  NotFound,          // a file-system entry does not exist
  Cancelled,         // the operation's context was cancelled
  DeadlineExceeded,  // the operation's context ran out of time
  // Another process holds the file: a sharing or lock violation, or on
  // Windows access denied, which a file being scanned or deleted gives too.
  Locked,
  System,     // another operating-system failure (code() tells which)
  Transient,  // a connection that failed in a way that may pass on a new try:
              // refused, reset or closed early, or timed out
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Generic, int code = 0);

  // "prefix: cause", keeping the cause reachable.
  static Error wrap(std::string_view prefix, const Error& cause);
  // A new text that still carries the given cause (for messages such as
  // "Invalid manifest: ..." whose layout is not "prefix: cause").
  static Error withCause(std::string text, const Error& cause);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any wrapped cause is of the given kind.
  bool is(ErrorKind kind) const;
  bool notFound() const { return is(ErrorKind::NotFound); }
  bool cancelled() const { return is(ErrorKind::Cancelled) || is(ErrorKind::DeadlineExceeded); }
  // Worth another try: a transient connection failure, and not the end of
  // the operation's context.
  bool transient() const { return is(ErrorKind::Transient) && !cancelled(); }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Generic;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

// A value or the Error that prevented it. Discarding one is a compile error:
// a failure must be handled, passed on, or dropped visibly with (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline Status ok() { return {}; }

}  // namespace krv
