/*
 * Wraps another Env and decides for each operation whether to pass it on or refuse it. Reads, the
 * clock, the transport and run() go to the wrapped Env; changes to files end here with one shared
 * error, before the wrapped Env hears of them. The convenience operations of the base class run on
 * these overrides, so readFile() works as usual, while writeFile() and writeFileDurably() fail at
 * their first step, create().
 */
#include "core/app/read_only_env.h"

#include <utility>

namespace krv {

namespace {

class ReadOnlyEnv : public Env {
 public:
  explicit ReadOnlyEnv(std::shared_ptr<Env> inner) : inner_(std::move(inner)) {}

  // The file returned is the wrapped Env's own, with no read-only layer around it, so the wrapped
  // openRead() must give a file that is open for reading only.
  Result<FilePtr> openRead(const std::string& path) override { return inner_->openRead(path); }
  Result<FilePtr> create(const std::string&, unsigned, fs::File::Mode) override {
    return refused();
  }
  Result<TempFile> createTemp(const std::string&, std::string_view) override { return refused(); }
  Result<std::string> makeTempDir(const std::string&, std::string_view) override {
    return refused();
  }
  Result<FilePtr> lockFile(const std::string&) override { return refused(); }
  Result<fs::FileInfo> stat(const std::string& path) override { return inner_->stat(path); }
  Result<fs::FileInfo> lstat(const std::string& path) override { return inner_->lstat(path); }
  Result<fs::FileStamp> stampOf(const std::string& path) override { return inner_->stampOf(path); }
  Result<std::vector<std::string>> listDir(const std::string& path) override {
    return inner_->listDir(path);
  }
  Status makeDirs(const std::string&, unsigned) override { return refused(); }
  Status removeFile(const std::string&) override { return refused(); }
  Status removeDir(const std::string&) override { return refused(); }
  Status removeAll(const std::string&) override { return refused(); }
  Status rename(const std::string&, const std::string&) override { return refused(); }
  Status clearReadOnly(const std::string&) override { return refused(); }
  Status setReadOnly(const std::string&) override { return refused(); }
  // Nothing was written that could need making durable.
  Status syncDir(const std::string&) override { return ok(); }
  Status syncEntries(const std::vector<std::string>&) override { return ok(); }
  Status copyFile(const std::string&, const std::string&, const CopyOptions&) override {
    return refused();
  }
  std::unique_ptr<http::Transport> newTransport(const http::TransportOptions& options) override {
    return inner_->newTransport(options);
  }
  Result<process::Completed> run(const std::string& program, const std::vector<std::string>& args,
                                 const process::RunOptions& options) override {
    return inner_->run(program, args, options);
  }
  // A started program could change anything: none is started.
  Status start(const std::string&, const std::vector<std::string>&,
               const process::RunOptions&) override {
    return refused();
  }
  Result<std::vector<std::string>> runningPrograms() override { return inner_->runningPrograms(); }
  host::LocalTime localNow() override { return inner_->localNow(); }
  std::chrono::steady_clock::time_point now() override { return inner_->now(); }
  std::chrono::system_clock::time_point wallNow() override { return inner_->wallNow(); }
  void sleep(std::chrono::milliseconds d) override { inner_->sleep(d); }
  // Lets a caller find out beforehand that writes are refused, instead of learning it from an
  // error.
  bool writes() const override { return false; }

 private:
  // Returning the bare unexpected value lets this one helper serve methods that give a Status and
  // those that give a Result of whatever type.
  static std::unexpected<Error> refused() { return fail(kReadOnlyText); }

  // Shared ownership keeps the wrapped Env alive for as long as this one exists.
  std::shared_ptr<Env> inner_;
};

}  // namespace

std::shared_ptr<Env> readOnlyEnv(std::shared_ptr<Env> inner) {
  return std::make_shared<ReadOnlyEnv>(std::move(inner));
}

}  // namespace krv
