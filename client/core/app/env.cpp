// The real Env on the platform services, and the operations every Env
// builds on its primitives.
#include "core/app/env.h"

#include <mutex>
#include <optional>
#include <thread>

#include "platform/sha256.h"

namespace krv {

namespace {

// Large enough that the per-call cost is small against the copying and
// hashing, small enough to stay in the CPU's second-level cache.
constexpr std::size_t kBuffer = 256 * 1024;

// Adapts one fs::File to Env::File. The flush setting is fixed when the file is wrapped; with it
// off, the three flush calls leave the file alone and report no failure.
class RealFile final : public Env::File {
 public:
  RealFile(fs::File file, bool flush) : file_(std::move(file)), flush_(flush) {}
  Result<std::size_t> read(void* buf, std::size_t n) override { return file_.read(buf, n); }
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
    return file_.readAt(offset, buf, n);
  }
  Result<std::uint64_t> size() override { return file_.size(); }
  Status write(const void* data, std::size_t n) override { return file_.writeAll(data, n); }
  Status truncate(std::uint64_t size) override { return file_.truncate(size); }
  // Reports a failure kept by flushAhead() even when its own sync succeeds: if an early sync
  // failed and this one passes, the caller still gets the early error, on this call and on later
  // ones, because nothing clears it. The sync runs before the lock is taken, so a slow disk does
  // not hold up flushAhead() at the mutex.
  Status flush() override {
    if (!flush_) return ok();
    Status synced = file_.sync();
    std::lock_guard lock(mu_);
    if (aheadFailure_) return fail(*aheadFailure_);
    return synced;
  }
  void startFlush() override {
    if (flush_) file_.startSync();
  }
  void flushAhead() override {
    if (!flush_) return;
    Status synced = file_.syncAhead();
    std::lock_guard lock(mu_);
    // The first failure stays; a later one does not overwrite it. Since this method returns
    // nothing, the field is the error's only way to the caller.
    if (!synced && !aheadFailure_) aheadFailure_ = synced.error();
  }
  Status close() override { return file_.close(); }
  const std::string& path() const override { return file_.path(); }

 private:
  fs::File file_;
  bool flush_;
  // Guards aheadFailure_ alone, which flushAhead() may set from another thread; calls on file_ are
  // made without it.
  std::mutex mu_;
  std::optional<Error> aheadFailure_;  // a failed flushAhead(), for flush() to give
};

// The bytes of in into out, flushed when asked, and out closed.
Status copyBytes(fs::File& in, fs::File& out, bool flush, const Context* cancel) {
  // The buffer starts uninitialised, which is fine as only the first *n bytes, those the read
  // filled, are written.
  auto buf = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (;;) {
    // Without a context the copy cannot be cancelled. With full reads, a file of 600 KiB takes
    // pieces of 256, 256 and 88 KiB and a fourth read that gives 0, with the context tested before
    // each of the four.
    if (cancel) {
      if (auto c = cancel->check(); !c) return c;
    }
    auto n = in.read(buf.get(), kBuffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = out.writeAll(buf.get(), *n); !w) return w;
  }
  if (flush) {
    if (auto s = out.sync(); !s) return s;
  }
  return out.close();
}

class RealEnv final : public Env {
 public:
  explicit RealEnv(const RealEnvOptions& options) : options_(options) {}

  Result<FilePtr> openRead(const std::string& path) override {
    auto f = fs::File::openRead(path);
    if (!f) return fail(f.error());
    return wrap(std::move(*f));
  }
  Result<FilePtr> create(const std::string& path, unsigned perm, fs::File::Mode mode) override {
    auto f = fs::File::create(path, perm, mode);
    if (!f) return fail(f.error());
    return wrap(std::move(*f));
  }
  Result<TempFile> createTemp(const std::string& dir, std::string_view pattern) override {
    auto t = fs::createTemp(dir, pattern);
    if (!t) return fail(t.error());
    return TempFile{wrap(std::move(t->file)), std::move(t->path)};
  }
  Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern) override {
    return fs::makeTempDir(dir, pattern);
  }
  Result<FilePtr> lockFile(const std::string& path) override {
    auto f = fs::File::lock(path);
    if (!f) return fail(f.error());
    return wrap(std::move(*f));
  }
  Result<fs::FileInfo> stat(const std::string& path) override { return fs::stat(path); }
  Result<fs::FileInfo> lstat(const std::string& path) override { return fs::lstat(path); }
  Result<fs::FileStamp> stampOf(const std::string& path) override { return fs::stampOf(path); }
  Result<std::vector<std::string>> listDir(const std::string& path) override {
    return fs::listDir(path);
  }
  Status makeDirs(const std::string& path, unsigned perm) override {
    return fs::makeDirs(path, perm);
  }
  Status removeFile(const std::string& path) override { return fs::removeFile(path); }
  Status removeDir(const std::string& path) override { return fs::removeDir(path); }
  Status removeAll(const std::string& path) override { return fs::removeAll(path); }
  Status rename(const std::string& from, const std::string& to) override {
    return fs::rename(from, to);
  }
  Status clearReadOnly(const std::string& path) override { return fs::clearReadOnly(path); }
  Status setReadOnly(const std::string& path) override { return fs::setReadOnly(path); }
  // With flushing off this reports success without touching the folder, so callers need no case of
  // their own.
  Status syncDir(const std::string& path) override {
    return options_.flush ? fs::syncDir(path) : ok();
  }
  Status syncEntries(const std::vector<std::string>& paths) override {
    return options_.flush ? fs::syncEntries(paths) : ok();
  }

  Status copyFile(const std::string& from, const std::string& to,
                  const CopyOptions& options) override {
    auto in = fs::File::openRead(from);
    if (!in) return fail(in.error());
    auto out = fs::File::create(to, 0644, options.mode);
    if (!out) return fail(out.error());
    // The copy is synced only when both the caller and this Env ask for flushing.
    Status copied = copyBytes(*in, *out, options.flush && options_.flush, options.cancel);
    // A failed create has already returned above, so a file that existed before and made Exclusive
    // fail is never removed here.
    if (!copied && options.mode == fs::File::Mode::Exclusive) {
      // The destination is new and ours: no half copy stays behind.
      *out = fs::File();
      (void)fs::removeFile(to);
    }
    return copied;
  }

  std::unique_ptr<http::Transport> newTransport(const http::TransportOptions& options) override {
    return http::newTransport(options);
  }

  Result<process::Completed> run(const std::string& program, const std::vector<std::string>& args,
                                 const process::RunOptions& options) override {
    return process::run(program, args, options);
  }
  Status start(const std::string& program, const std::vector<std::string>& args,
               const process::RunOptions& options) override {
    return process::start(program, args, options);
  }
  Result<std::vector<std::string>> runningPrograms() override { return process::runningPrograms(); }

  host::LocalTime localNow() override { return host::localNow(); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::now();
  }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  FilePtr wrap(fs::File f) { return std::make_unique<RealFile>(std::move(f), options_.flush); }
  RealEnvOptions options_;
};

}  // namespace

Result<std::string> Env::readFile(const std::string& path, std::size_t limit) {
  auto f = openRead(path);
  if (!f) return fail(f.error());
  return fs::readToEnd(**f, limit);
}

// Works on the path itself, so a failure part way can leave it truncated or partly written;
// writeFileDurably() avoids that. Once the write has succeeded, the close decides the result.
Status Env::writeFile(const std::string& path, std::string_view data, unsigned perm) {
  auto f = create(path, perm, fs::File::Mode::Truncate);
  if (!f) return fail(f.error());
  if (auto w = (*f)->write(data); !w) return w;
  return (*f)->close();
}

Status Env::writeFileDurably(const std::string& path, std::string_view data, unsigned perm) {
  const std::string tmp = path + ".tmp";
  auto f = create(tmp, perm, fs::File::Mode::Truncate);
  if (!f) return fail(f.error());
  // This status keeps the first failure, and each later step before the cleanup runs only while it
  // is still good, except the close.
  Status done = (*f)->write(data);
  if (done) done = (*f)->flush();
  // The file is closed even after a failed write or flush, as Windows may refuse to remove a file
  // that is still open, but a close error does not replace an earlier one.
  if (Status closed = (*f)->close(); done && !closed) done = closed;
  // With flushing on, the data is on disk before the path points to it; renaming first could leave
  // an empty or partial file after a power loss.
  if (done) done = rename(tmp, path);
  if (!done) {
    (void)removeFile(tmp);
    return done;
  }
  // A failure here is returned although the path already holds the new content; only the
  // durability of the rename is in doubt.
  return syncDir(fs::dirName(path));
}

// The static is initialised once, even when several threads make the first call, and callers share
// that one Env.
std::shared_ptr<Env> realEnv() {
  static const std::shared_ptr<Env> shared = newRealEnv({});
  return shared;
}

std::shared_ptr<Env> newRealEnv(const RealEnvOptions& options) {
  return std::make_shared<RealEnv>(options);
}

Result<std::string> fileSHA256(Env& env, const std::string& path) {
  return fileSHA256(env, path, Context::background());
}

Result<std::string> fileSHA256(Env& env, const std::string& path, const Context& ctx) {
  // A context that has already ended returns its error before the file is opened.
  if (auto alive = ctx.check(); !alive) return fail(alive.error());
  auto file = env.openRead(path);
  if (!file) return fail(file.error());
  auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  Sha256 hash;
  for (;;) {
    if (auto alive = ctx.check(); !alive) {
      (void)(*file)->close();
      return fail(alive.error());
    }
    auto n = (*file)->read(buffer.get(), kBuffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hash.update(buffer.get(), *n);
  }
  // Nothing was written, so a failed close cannot change what was read.
  (void)(*file)->close();
  return hash.hexDigest();
}

}  // namespace krv
