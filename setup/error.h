// Error values of the setup program.
//
// The setup shares no code with the client, so it carries its own small error
// type: one line of text for the user, an optional wrapped cause ("context:
// cause"), and the Windows error code of the failure at the bottom of the
// chain so that callers can tell a missing file from a locked one.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace krv::setup {

class Error {
 public:
  explicit Error(std::string text, unsigned long code = 0) : text_(std::move(text)), code_(code) {}

  // "prefix: cause", keeping the cause and its code reachable.
  static Error wrap(std::string_view prefix, const Error& cause);

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  // The Windows error code of this error or of the innermost cause; 0 when none.
  unsigned long code() const { return code_; }
  // The underlying failure is a missing file or folder.
  bool notFound() const;

 private:
  std::string text_;
  unsigned long code_ = 0;
  std::shared_ptr<const Error> cause_;
};

// A value or the Error that prevented it; discarding one does not compile.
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

}  // namespace krv::setup
