/*
 * Cancellation travels down a tree of shared states: a parent holds weak pointers to its children,
 * and cancelState marks a state, wakes its sleepers, runs its callbacks and then descends.
 * Deadlines are not pushed: a child copies its parent's when it is made, and err() compares it
 * with the clock when asked.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace krv {
namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Context::Clock::time_point> deadline;
  std::vector<std::weak_ptr<ContextState>> children;
  std::map<int, std::function<void()>> callbacks;
  int nextId = 1;
};

namespace {

// Callbacks and children are moved out under the lock but run after it is released, because a
// callback that used this context again would deadlock on the non-recursive mutex. The early
// return makes a second cancel do nothing.
void cancelState(const std::shared_ptr<ContextState>& s) {
  std::vector<std::function<void()>> toRun;
  std::vector<std::weak_ptr<ContextState>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->cancelled) return;
    s->cancelled = true;
    for (auto& [id, fn] : s->callbacks) toRun.push_back(std::move(fn));
    s->callbacks.clear();
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& fn : toRun) fn();
  for (auto& w : children) {
    if (auto c = w.lock()) cancelState(c);
  }
}

}  // namespace
}  // namespace detail

using detail::ContextState;

Context Context::background() { return Context(std::make_shared<ContextState>()); }

std::pair<Context, CancelHandle> Context::withCancel(const Context& parent) {
  auto child = std::make_shared<ContextState>();
  bool parentCancelled = false;
  {
    std::lock_guard lock(parent.state_->mu);
    child->deadline = parent.state_->deadline;
    parentCancelled = parent.state_->cancelled;
    if (!parentCancelled) {
      auto& kids = parent.state_->children;
      // Dropping expired children here keeps the list of a long-lived parent from growing with
      // every child it ever had.
      std::erase_if(kids, [](const std::weak_ptr<ContextState>& w) { return w.expired(); });
      kids.push_back(child);
    }
  }
  // A cancelled parent will not walk its children again, so the child was not listed and takes
  // over the end here.
  if (parentCancelled) child->cancelled = true;
  return {Context(child), CancelHandle(child)};
}

std::pair<Context, CancelHandle> Context::withTimeout(const Context& parent,
                                                      Clock::duration limit) {
  auto [ctx, cancel] = withCancel(parent);
  auto at = Clock::now() + limit;
  std::lock_guard lock(ctx.state_->mu);
  // The earlier limit wins: with 5 s left on the parent, a limit of 30 s still ends in 5 s.
  if (!ctx.state_->deadline || at < *ctx.state_->deadline) ctx.state_->deadline = at;
  return {ctx, cancel};
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(state_->mu);
  // Cancellation is tested first, so a context both cancelled and past its deadline reports
  // Cancelled.
  if (state_->cancelled) return Error(kCancelledText, ErrorKind::Cancelled);
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return Error(kDeadlineText, ErrorKind::DeadlineExceeded);
  }
  return std::nullopt;
}

Status Context::check() const {
  if (auto e = err()) return fail(*e);
  return ok();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::waitFor(Clock::duration d) const {
  std::unique_lock lock(state_->mu);
  auto until = Clock::now() + d;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  // done() locks the same mutex through err(), so it must be free by then.
  lock.unlock();
  return !done();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      int id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  // Already cancelled: fn runs on the caller's thread, outside the lock, and the empty
  // Registration has nothing to unregister.
  fn();
  return Registration();
}

Context::Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    id_ = o.id_;
  }
  return *this;
}

Context::Registration::~Registration() { release(); }

void Context::Registration::release() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id_);
  state_.reset();
}

void CancelHandle::operator()() const {
  if (state_) detail::cancelState(state_);
}

}  // namespace krv
