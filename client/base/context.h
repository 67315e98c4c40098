// Cancellation contexts.
//
// A Context is handed to every operation that may block on the network or
// the disk. It ends when its cancel handle is invoked, when its deadline
// passes, or when its parent ends. Operations test it between steps
// (check()), sleep on it (waitFor()), or register a callback that aborts a
// blocking call when the context is cancelled (onCancel()).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace krv {

namespace detail {
struct ContextState;
}

inline constexpr const char* kCancelledText = "Operation cancelled";
inline constexpr const char* kDeadlineText = "Operation timed out";

class CancelHandle;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context background();
  // A child that ends when its handle is invoked or the parent ends.
  static std::pair<Context, CancelHandle> withCancel(const Context& parent);
  // A child that also ends after the given time.
  static std::pair<Context, CancelHandle> withTimeout(const Context& parent, Clock::duration limit);

  // The context's end, if it has ended: a Cancelled or DeadlineExceeded error.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }
  // ok() while the context lives, its error once it has ended.
  Status check() const;
  std::optional<Clock::time_point> deadline() const;

  // Sleeps up to `d`, waking early when the context ends. True when the
  // context is still alive afterwards.
  bool waitFor(Clock::duration d) const;

  // Runs `fn` once when the context is cancelled (also through a parent),
  // or at once if it already is. Deadlines do not trigger it: code that must
  // abort a blocking call at the deadline watches deadline() itself. The
  // callback is unregistered when the returned object is destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(std::shared_ptr<detail::ContextState> s, int id) : state_(std::move(s)), id_(id) {}
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    void release();
    std::shared_ptr<detail::ContextState> state_;
    int id_ = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
  friend class CancelHandle;
};

// Ends its context. Invoking it again, or after the context has ended
// otherwise, has no effect. Copies share the same context.
class CancelHandle {
 public:
  CancelHandle() = default;
  void operator()() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  explicit CancelHandle(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
  friend class Context;
};

}  // namespace krv
