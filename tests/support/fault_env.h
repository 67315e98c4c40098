// An Env for tests that passes every operation to another Env (the real one
// by default) and can fail chosen ones: the Nth operation of a kind with a
// chosen error, or "crash" at the Nth operation of a kind, after which every
// operation of any kind fails, as if the process had died there.
//
// It counts the operations of each kind as they happen, so a clean run
// tells how many cases a table of faults has. Its clock is virtual: sleep()
// only moves now() on, so waits for a locked file cost no time. Processes
// are not started; run() and start() answer as if the program were missing
// unless `processes` is set, and no program runs unless `programs` says so.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/env.h"

namespace krv::test {

enum class Op { Open, Write, Flush, Rename, Delete, Copy, MakeDir };
inline constexpr Op kAllOps[] = {Op::Open,   Op::Write, Op::Flush,  Op::Rename,
                                 Op::Delete, Op::Copy,  Op::MakeDir};
const char* opName(Op op);

// "<op> <path>: injected I/O error", a System error.
Error injectedError(Op op, const std::string& path);

class FaultEnv : public Env {
 public:
  explicit FaultEnv(std::shared_ptr<Env> base = realEnv());

  // Fails `times` operations of the kind from the nth (1-based) on, each
  // with err (by default injectedError).
  void failAt(Op op, int n, std::optional<Error> err = std::nullopt, int times = 1);
  // Fails the next `times` operations of the kind on a path whose last
  // names are `end` ("krv/a.txt"; either separator), as a file held by
  // another program does. A "*" in `end` matches any text within the last
  // name ("scan-cache-*.tmp").
  void failOn(Op op, std::string end, Error err, int times);
  // The nth operation of the kind and every operation after it fail.
  void crashAt(Op op, int n);

  int count(Op op) const;
  bool crashed() const;
  // Every counted operation so far, as "<op> <path>", and after each copy
  // made with a flush, "flushed <destination>".
  std::vector<std::string> trace() const;
  // Which operation of its kind (1-based) the first one on a path ending in
  // `end` was, or 0 when there was none.
  int indexOf(Op op, std::string_view end) const;
  // The same for the last one.
  int lastIndexOf(Op op, std::string_view end) const;
  // The path of the first operation that was failed on purpose, if any.
  std::optional<std::string> firstFailedPath() const;

  // Windows' rule for read-only files, on every platform: a rename onto a
  // file without write permission fails with access denied (a Locked
  // error), clearReadOnly gives the permission back and setReadOnly takes
  // it away; stat() and lstat() tell a file without it read-only. Wine's own renames
  // replace read-only files, so tests under Wine need this too.
  bool windowsReadOnly = false;

  // Changes the options of each transport made from now on (tests shorten
  // the time limits with it).
  std::function<void(http::TransportOptions&)> adjustTransport;
  // The options each transport so far was asked for, as the caller gave
  // them (before adjustTransport).
  std::vector<http::TransportOptions> transportsAsked() const;

  // Stands in for external programs when set.
  std::function<Result<process::Completed>(const std::string& program,
                                           const std::vector<std::string>& args)>
      processes;
  // The running programs' names; none run unless set.
  std::function<std::vector<std::string>()> programs;
  // Called with the file's path before every read of an open file, on the
  // reading thread: a test can end a context there, or hold the reader.
  std::function<void(const std::string& path)> onRead;
  // Called before every counted operation with its kind and path, on the
  // working thread, before the operation's fault rules are applied: a test
  // can cancel a job at that moment, or add rules.
  std::function<void(Op op, const std::string& path)> onOperation;

  Result<FilePtr> openRead(const std::string& path) override;
  Result<FilePtr> create(const std::string& path, unsigned perm, fs::File::Mode mode) override;
  Result<TempFile> createTemp(const std::string& dir, std::string_view pattern) override;
  Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern) override;
  Result<FilePtr> lockFile(const std::string& path) override;
  Result<fs::FileInfo> stat(const std::string& path) override;
  Result<fs::FileInfo> lstat(const std::string& path) override;
  Result<fs::FileStamp> stampOf(const std::string& path) override;
  Result<std::vector<std::string>> listDir(const std::string& path) override;
  Status makeDirs(const std::string& path, unsigned perm) override;
  Status removeFile(const std::string& path) override;
  Status removeDir(const std::string& path) override;
  Status removeAll(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status clearReadOnly(const std::string& path) override;
  Status setReadOnly(const std::string& path) override;
  Status syncDir(const std::string& path) override;
  // One flush operation per entry, traced as "flush <entry>".
  Status syncEntries(const std::vector<std::string>& paths) override;
  Status copyFile(const std::string& from, const std::string& to,
                  const CopyOptions& options) override;
  std::unique_ptr<http::Transport> newTransport(const http::TransportOptions& options) override;
  Result<process::Completed> run(const std::string& program, const std::vector<std::string>& args,
                                 const process::RunOptions& options) override;
  Status start(const std::string& program, const std::vector<std::string>& args,
               const process::RunOptions& options) override;
  Result<std::vector<std::string>> runningPrograms() override;
  host::LocalTime localNow() override;
  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wallNow() override;
  void sleep(std::chrono::milliseconds d) override;

  // The check every operation makes: none to go on, or the error to give.
  // Counted operations pass their kind; the others (reads, status queries)
  // only fail after a crash.
  std::optional<Error> enter(std::optional<Op> op, const std::string& path);

 private:
  void note(std::string line);
  struct Rule {
    int from = 0;
    int times = 0;
    std::optional<Error> err;
  };
  std::shared_ptr<Env> base_;
  mutable std::mutex mu_;
  std::map<Op, int> counts_;
  std::map<Op, Rule> rules_;
  struct PathRule {
    Op op;
    std::string end;
    Error err;
    int left;
  };
  std::vector<PathRule> pathRules_;
  std::optional<std::pair<Op, int>> crashAt_;
  bool crashed_ = false;
  std::vector<std::string> trace_;
  std::vector<http::TransportOptions> transports_;
  std::optional<std::string> firstFailed_;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
};

}  // namespace krv::test
