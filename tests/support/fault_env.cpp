/*
 * Counts, traces and fails operations on their way to the base Env. The file and process overrides
 * first ask enter(), which applies the crash, the path rules and the numbered rules in that order;
 * an error from it normally ends the call before the base is reached. Files opened here come back
 * wrapped in FaultFile, so their later writes and flushes go through the same counters. That
 * wrapper keeps a reference to the FaultEnv, which must therefore outlive the files it opened. mu_
 * guards the rules, counters, trace and clock, and is released before the base or a test's hook is
 * called.
 */
#include "support/fault_env.h"

#include <cerrno>
#include <filesystem>

#include "platform/fs.h"

namespace krv::test {

namespace {

// Whether the path ends with the names in `end`, compared with either
// separator. A "*" in `end` (one name, as "scan-cache-*.tmp") stands for
// any text within the last name, as a temporary name's random part.
bool endsWithNames(const std::string& path, const std::string& end) {
  // With a star, only the last name of the path is compared, so `end` must not hold a separator: a
  // single name could never match it.
  if (const std::size_t star = end.find('*'); star != std::string::npos) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string head = end.substr(0, star), tail = end.substr(star + 1);
    // The length check keeps head and tail from sharing characters: for "ab*ba" the name "aba"
    // starts and ends correctly, but its 3 characters are fewer than the 4 needed.
    return name.size() >= head.size() + tail.size() && name.starts_with(head) &&
           name.ends_with(tail);
  }
  // Keeps the unsigned subtraction below from wrapping.
  if (path.size() < end.size()) return false;
  const std::size_t at = path.size() - end.size();
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char a = path[at + i], b = end[i];
    const bool sep = (a == '/' || a == '\\') && (b == '/' || b == '\\');
    if (a != b && !sep) return false;
  }
  // The match must begin at a whole name. For "krv/a.txt", the path "/data/krv/a.txt" gives at = 6
  // with a separator before it and matches, while "/data/xkrv/a.txt" has an "x" there and does
  // not.
  return at == 0 || path[at - 1] == '/' || path[at - 1] == '\\';
}

// An existing file without the owner's write permission (on Windows: with
// the read-only attribute).
bool isReadOnly(const std::string& path) {
  // A missing file, a folder or a failed query gives false, so a rename to a new name is never
  // refused. Symbolic links are followed to their target.
  std::error_code ec;
  auto st = std::filesystem::status(fs::toPath(path), ec);
  return !ec && std::filesystem::is_regular_file(st) &&
         (st.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

Error crashError(const std::string& path) {
  return Error("access " + path + ": the process has ended (injected crash)", ErrorKind::System,
               EIO);
}

// An open file whose writes and flushes are counted, and whose every use
// fails after a crash.
class FaultFile final : public Env::File {
 public:
  FaultFile(FaultEnv& env, Env::FilePtr base) : env_(env), base_(std::move(base)) {}
  Result<std::size_t> read(void* buf, std::size_t n) override {
    // Called without mu_ held, so the hook may block or call back into the FaultEnv. It also runs
    // after a crash, before the read is refused.
    if (env_.onRead) env_.onRead(path());
    if (auto e = env_.enter(std::nullopt, path())) return fail(*e);
    return base_->read(buf, n);
  }
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
    if (env_.onRead) env_.onRead(path());
    if (auto e = env_.enter(std::nullopt, path())) return fail(*e);
    return base_->readAt(offset, buf, n);
  }
  Result<std::uint64_t> size() override {
    if (auto e = env_.enter(std::nullopt, path())) return fail(*e);
    return base_->size();
  }
  Status write(const void* data, std::size_t n) override {
    if (auto e = env_.enter(Op::Write, path())) return fail(*e);
    return base_->write(data, n);
  }
  Status truncate(std::uint64_t size) override {
    // Counted as a write, so truncations shift the number that failAt and crashAt need for a later
    // write.
    if (auto e = env_.enter(Op::Write, path())) return fail(*e);
    return base_->truncate(size);
  }
  Status flush() override {
    if (auto e = env_.enter(Op::Flush, path())) return fail(*e);
    return base_->flush();
  }
  Status close() override {
    // The crash check is only remembered here, since returning early would leave the base file
    // open. After a crash its error takes precedence over the result of the close.
    auto e = env_.enter(std::nullopt, path());
    Status closed = base_->close();  // the handle is released either way
    if (e) return fail(*e);
    return closed;
  }
  const std::string& path() const override { return base_->path(); }

 private:
  FaultEnv& env_;
  Env::FilePtr base_;
};

}  // namespace

// These words also begin the trace lines, where indexOf and lastIndexOf look for them, so each
// kind needs a word of its own.
const char* opName(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Write:
      return "write";
    case Op::Flush:
      return "flush";
    case Op::Rename:
      return "rename";
    case Op::Delete:
      return "delete";
    case Op::Copy:
      return "copy";
    case Op::MakeDir:
      return "create folder";
  }
  return "?";
}

Error injectedError(Op op, const std::string& path) {
  return Error(std::string(opName(op)) + " " + path + ": injected I/O error", ErrorKind::System,
               EIO);
}

FaultEnv::FaultEnv(std::shared_ptr<Env> base) : base_(std::move(base)) {}

// Holds one rule per kind, so a later call replaces the earlier one. n counts from the creation of
// this FaultEnv, not from this call.
void FaultEnv::failAt(Op op, int n, std::optional<Error> err, int times) {
  std::lock_guard lock(mu_);
  rules_[op] = Rule{n, times, std::move(err)};
}

// Unlike failAt, calls add up: rules are tried in the order they were added, and a used-up one is
// passed over.
void FaultEnv::failOn(Op op, std::string end, Error err, int times) {
  std::lock_guard lock(mu_);
  pathRules_.push_back({op, std::move(end), std::move(err), times});
}

// Only one crash point is kept. It is compared for equality, so an n that the count has already
// passed never triggers.
void FaultEnv::crashAt(Op op, int n) {
  std::lock_guard lock(mu_);
  crashAt_ = {op, n};
}

int FaultEnv::count(Op op) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

bool FaultEnv::crashed() const {
  std::lock_guard lock(mu_);
  return crashed_;
}

std::vector<std::string> FaultEnv::trace() const {
  std::lock_guard lock(mu_);
  return trace_;
}

// The result can be handed to failAt or crashAt in a second run that does the same work. `end` is
// a plain suffix here: no star, no exchange of separators and no check for a whole name. The space
// in the prefix keeps "flushed ..." notes from counting as "flush" operations.
int FaultEnv::indexOf(Op op, std::string_view end) const {
  std::lock_guard lock(mu_);
  const std::string prefix = std::string(opName(op)) + " ";
  int n = 0;
  for (const std::string& line : trace_) {
    if (!line.starts_with(prefix)) continue;
    ++n;
    if (line.ends_with(end)) return n;
  }
  return 0;
}

int FaultEnv::lastIndexOf(Op op, std::string_view end) const {
  std::lock_guard lock(mu_);
  const std::string prefix = std::string(opName(op)) + " ";
  int n = 0;
  int last = 0;
  for (const std::string& line : trace_) {
    if (!line.starts_with(prefix)) continue;
    ++n;
    if (line.ends_with(end)) last = n;
  }
  return last;
}

std::optional<std::string> FaultEnv::firstFailedPath() const {
  std::lock_guard lock(mu_);
  return firstFailed_;
}

std::optional<Error> FaultEnv::enter(std::optional<Op> op, const std::string& path) {
  // Runs before mu_ is taken because the mutex is not recursive: a hook that calls failOn or
  // crashAt would otherwise deadlock.
  if (op && onOperation) onOperation(*op, path);
  std::lock_guard lock(mu_);
  // Operations after the crash are neither counted nor traced, so count() and trace() end with the
  // one that crashed.
  if (crashed_) return crashError(path);
  if (!op) return std::nullopt;
  // Counted and traced before any rule is looked at, so an operation that is made to fail still
  // takes up a number.
  const int n = ++counts_[*op];
  trace_.push_back(std::string(opName(*op)) + " " + path);
  if (crashAt_ && crashAt_->first == *op && crashAt_->second == n) {
    crashed_ = true;
    if (!firstFailed_) firstFailed_ = path;
    return crashError(path);
  }
  // The first matching rule spends one of its failures and ends the search. The numbered rule is
  // then not consulted, even if this was its nth operation.
  for (PathRule& r : pathRules_) {
    if (r.op == *op && r.left > 0 && endsWithNames(path, r.end)) {
      --r.left;
      if (!firstFailed_) firstFailed_ = path;
      return r.err;
    }
  }
  auto rule = rules_.find(*op);
  // The range is half open: from = 3 and times = 2 fail operations 3 and 4, and 5 goes through.
  if (rule != rules_.end() && n >= rule->second.from &&
      n < rule->second.from + rule->second.times) {
    if (!firstFailed_) firstFailed_ = path;
    return rule->second.err ? *rule->second.err : injectedError(*op, path);
  }
  return std::nullopt;
}

Result<Env::FilePtr> FaultEnv::openRead(const std::string& path) {
  if (auto e = enter(Op::Open, path)) return fail(*e);
  auto f = base_->openRead(path);
  if (!f) return fail(f.error());
  return FilePtr(std::make_unique<FaultFile>(*this, std::move(*f)));
}

Result<Env::FilePtr> FaultEnv::create(const std::string& path, unsigned perm, fs::File::Mode mode) {
  if (auto e = enter(Op::Open, path)) return fail(*e);
  auto f = base_->create(path, perm, mode);
  if (!f) return fail(f.error());
  return FilePtr(std::make_unique<FaultFile>(*this, std::move(*f)));
}

Result<Env::TempFile> FaultEnv::createTemp(const std::string& dir, std::string_view pattern) {
  // The final name does not exist yet, so the pattern itself is checked and traced. A failOn rule
  // with "scan-cache-*.tmp" matches that text as well as a finished name, because the literal star
  // falls in its free part.
  if (auto e = enter(Op::Open, dir + "/" + std::string(pattern))) return fail(*e);
  auto t = base_->createTemp(dir, pattern);
  if (!t) return fail(t.error());
  return TempFile{std::make_unique<FaultFile>(*this, std::move(t->file)), std::move(t->path)};
}

Result<std::string> FaultEnv::makeTempDir(const std::string& dir, std::string_view pattern) {
  if (auto e = enter(Op::MakeDir, dir + "/" + std::string(pattern))) return fail(*e);
  return base_->makeTempDir(dir, pattern);
}

Result<Env::FilePtr> FaultEnv::lockFile(const std::string& path) {
  if (auto e = enter(Op::Open, path)) return fail(*e);
  auto f = base_->lockFile(path);
  if (!f) return fail(f.error());
  return FilePtr(std::make_unique<FaultFile>(*this, std::move(*f)));
}

Result<fs::FileInfo> FaultEnv::stat(const std::string& path) {
  if (auto e = enter(std::nullopt, path)) return fail(*e);
  auto info = base_->stat(path);
  // Only ever adds the read-only mark; one reported by the base stays.
  if (info && windowsReadOnly) info->readOnly = info->readOnly || isReadOnly(path);
  return info;
}

Result<fs::FileInfo> FaultEnv::lstat(const std::string& path) {
  if (auto e = enter(std::nullopt, path)) return fail(*e);
  auto info = base_->lstat(path);
  // isReadOnly follows links, so for a link it would report the target's permission instead of the
  // link's own.
  if (info && windowsReadOnly && !info->isSymlink)
    info->readOnly = info->readOnly || isReadOnly(path);
  return info;
}

Result<fs::FileStamp> FaultEnv::stampOf(const std::string& path) {
  if (auto e = enter(std::nullopt, path)) return fail(*e);
  return base_->stampOf(path);
}

Result<std::vector<std::string>> FaultEnv::listDir(const std::string& path) {
  if (auto e = enter(std::nullopt, path)) return fail(*e);
  return base_->listDir(path);
}

Status FaultEnv::makeDirs(const std::string& path, unsigned perm) {
  if (auto e = enter(Op::MakeDir, path)) return fail(*e);
  return base_->makeDirs(path, perm);
}

Status FaultEnv::removeFile(const std::string& path) {
  if (auto e = enter(Op::Delete, path)) return fail(*e);
  return base_->removeFile(path);
}

Status FaultEnv::removeDir(const std::string& path) {
  if (auto e = enter(Op::Delete, path)) return fail(*e);
  return base_->removeDir(path);
}

Status FaultEnv::removeAll(const std::string& path) {
  // One Delete, however many entries the tree holds.
  if (auto e = enter(Op::Delete, path)) return fail(*e);
  return base_->removeAll(path);
}

Status FaultEnv::rename(const std::string& from, const std::string& to) {
  // Counted, traced and matched under the destination, so failOn and indexOf need the new name,
  // not the old one.
  if (auto e = enter(Op::Rename, to)) return fail(*e);
  // Comes after enter(), so a refused rename is still counted, but it is not recorded in
  // firstFailedPath().
  if (windowsReadOnly && isReadOnly(to)) {
    return fail(Error("rename " + from + " " + to + ": Access is denied.", ErrorKind::Locked, 5));
  }
  return base_->rename(from, to);
}

Status FaultEnv::clearReadOnly(const std::string& path) {
  if (auto e = enter(std::nullopt, path)) return fail(*e);
  Status cleared = base_->clearReadOnly(path);
  if (cleared && windowsReadOnly) {
    std::error_code ec;
    // Errors land in ec and are dropped; the result returned is the base's alone.
    std::filesystem::permissions(fs::toPath(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  }
  return cleared;
}

Status FaultEnv::setReadOnly(const std::string& path) {
  if (auto e = enter(std::nullopt, path)) return fail(*e);
  Status set = base_->setReadOnly(path);
  if (set && windowsReadOnly) {
    namespace sfs = std::filesystem;
    std::error_code ec;
    sfs::permissions(fs::toPath(path),
                     sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write,
                     sfs::perm_options::remove, ec);
  }
  return set;
}

Status FaultEnv::syncEntries(const std::vector<std::string>& paths) {
  // Every entry passes its check before the base syncs anything. If the second of three fails, two
  // flushes are counted and none is done.
  for (const std::string& path : paths) {
    if (auto e = enter(Op::Flush, path)) return fail(*e);
  }
  return base_->syncEntries(paths);
}

Status FaultEnv::syncDir(const std::string& path) {
  if (auto e = enter(Op::Flush, path)) return fail(*e);
  return base_->syncDir(path);
}

Status FaultEnv::copyFile(const std::string& from, const std::string& to,
                          const CopyOptions& options) {
  if (auto e = enter(Op::Copy, to)) {
    // A copy that fails part way, as on a full disk, leaves the first half
    // of the bytes in a destination it truncated. A lock keeps a copy from
    // starting; after a crash nothing more happens.
    if (!crashed() && !e->is(ErrorKind::Locked) && options.mode == fs::File::Mode::Truncate) {
      // Goes straight to base_, so making the leftover adds no counts or trace lines and sets off
      // no further rule. A source of 7 bytes leaves 3; an unreadable source leaves the destination
      // untouched.
      auto bytes = base_->readFile(from);
      if (bytes) {
        auto out = base_->create(to, 0644, options.mode);
        if (out) {
          (void)(*out)->write(std::string_view(*bytes).substr(0, bytes->size() / 2));
          (void)(*out)->close();
        }
      }
    }
    return fail(*e);
  }
  Status copied = base_->copyFile(from, to, options);
  // Not an operation of its own: the copy flushes before it closes.
  if (copied && options.flush) note("flushed " + to);
  return copied;
}

void FaultEnv::note(std::string line) {
  std::lock_guard lock(mu_);
  trace_.push_back(std::move(line));
}

std::unique_ptr<http::Transport> FaultEnv::newTransport(const http::TransportOptions& options) {
  // The hook changes this copy, while transports_ records what the caller asked for.
  http::TransportOptions used = options;
  {
    std::lock_guard lock(mu_);
    transports_.push_back(options);
  }
  if (adjustTransport) adjustTransport(used);
  return base_->newTransport(used);
}

std::vector<http::TransportOptions> FaultEnv::transportsAsked() const {
  std::lock_guard lock(mu_);
  return transports_;
}

Result<process::Completed> FaultEnv::run(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const process::RunOptions&) {
  // Not counted, so only a crash makes it fail here. The base is never asked, whatever the
  // program.
  if (auto e = enter(std::nullopt, program)) return fail(*e);
  if (processes) return processes(program, args);
  return fail(Error("exec: " + program + ": not started in tests", ErrorKind::NotFound));
}

Status FaultEnv::start(const std::string& program, const std::vector<std::string>& args,
                       const process::RunOptions&) {
  if (auto e = enter(std::nullopt, program)) return fail(*e);
  if (processes) {
    auto r = processes(program, args);
    if (!r) return fail(r.error());
    return ok();
  }
  return fail(Error("exec: " + program + ": not started in tests", ErrorKind::NotFound));
}

Result<std::vector<std::string>> FaultEnv::runningPrograms() {
  if (auto e = enter(std::nullopt, "process list")) return fail(*e);
  if (programs) return programs();
  return std::vector<std::string>{};
}

host::LocalTime FaultEnv::localNow() { return base_->localNow(); }

// Real time, which sleep() does not move; only now() follows the virtual clock.
std::chrono::system_clock::time_point FaultEnv::wallNow() { return base_->wallNow(); }

std::chrono::steady_clock::time_point FaultEnv::now() {
  std::lock_guard lock(mu_);
  return clock_;
}

void FaultEnv::sleep(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  // Sleeps of several threads add up: two of 100 ms at once move the clock by 200 ms.
  clock_ += d;
}

}  // namespace krv::test
