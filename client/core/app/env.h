// The one seam between the pipeline (downloads, installs, scans, the store,
// the settings file) and the outside world: file operations, the HTTP
// transport, external programs and the clock. App holds one Env; the real
// one (realEnv) is built on the platform services. Tests put a fault-
// injecting Env in its place to fail any single operation, or every
// operation from one on, as if the process had died there.
//
// Path text handling (fs::join, fs::clean, fs::absolute) is no outside
// world and stays on the platform's functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/http_transport.h"
#include "platform/process.h"

namespace krv {

class Env {
 public:
  // An open file, for reading or for writing.
  class File {
   public:
    virtual ~File() = default;
    // Up to n bytes; 0 at the end of the file.
    virtual Result<std::size_t> read(void* buf, std::size_t n) = 0;
    // Up to n bytes at the offset, without moving read()'s position; fewer
    // than n only at the end of the file.
    virtual Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) = 0;
    virtual Result<std::uint64_t> size() = 0;
    // All n bytes, or the failure.
    virtual Status write(const void* data, std::size_t n) = 0;
    Status write(std::string_view s) { return write(s.data(), s.size()); }
    // Cuts the file to `size` bytes; the writes of a file opened to append
    // go on at its new end.
    virtual Status truncate(std::uint64_t size) = 0;
    // Puts the data written so far on stable storage (fsync,
    // FlushFileBuffers). An Env made without flushing does nothing here.
    virtual Status flush() = 0;
    // Starts putting the data written so far on stable storage without
    // waiting, so that a later flush() has less left to wait for; may be
    // called from another thread while writes go on. A hint: nothing by
    // default.
    virtual void startFlush() {}
    // Puts the data written so far on stable storage and waits for it, from
    // another thread while writes go on, so that the flush() after the last
    // write has only the rest left to wait for. A failure is kept and given
    // by every later flush(): the system may report a failed write-back only
    // once. Nothing by default.
    virtual void flushAhead() {}
    // Closing is where a full disk may show first, so its failure counts.
    virtual Status close() = 0;
    virtual const std::string& path() const = 0;
  };
  using FilePtr = std::unique_ptr<File>;

  struct TempFile {
    FilePtr file;
    std::string path;
  };

  // How copyFile makes its destination.
  struct CopyOptions {
    // Exclusive fails when the destination exists; Truncate replaces its bytes.
    fs::File::Mode mode = fs::File::Mode::Truncate;
    // Flush the copy before it is closed.
    bool flush = false;
    // Tested before each piece copied: a copy of gigabytes ends with the
    // context's error as soon as it is cancelled.
    const Context* cancel = nullptr;
  };

  virtual ~Env() = default;

  // Files and folders; the operations and failures of platform/fs.h.
  virtual Result<FilePtr> openRead(const std::string& path) = 0;
  virtual Result<FilePtr> create(const std::string& path, unsigned perm,
                                 fs::File::Mode mode = fs::File::Mode::Truncate) = 0;
  virtual Result<TempFile> createTemp(const std::string& dir, std::string_view pattern) = 0;
  virtual Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern) = 0;
  // Holds the file locked against every other process while the returned
  // file stays open (fs::File::lock); a Locked error while another has it.
  virtual Result<FilePtr> lockFile(const std::string& path) = 0;
  virtual Result<fs::FileInfo> stat(const std::string& path) = 0;
  virtual Result<fs::FileInfo> lstat(const std::string& path) = 0;
  // Size, times and identity, following links (fs::stampOf).
  virtual Result<fs::FileStamp> stampOf(const std::string& path) = 0;
  virtual Result<std::vector<std::string>> listDir(const std::string& path) = 0;
  virtual Status makeDirs(const std::string& path, unsigned perm) = 0;
  virtual Status removeFile(const std::string& path) = 0;
  virtual Status removeDir(const std::string& path) = 0;
  virtual Status removeAll(const std::string& path) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Clears a file's read-only attribute (fs::clearReadOnly; Windows only).
  virtual Status clearReadOnly(const std::string& path) = 0;
  // Sets it again (fs::setReadOnly; Windows only).
  virtual Status setReadOnly(const std::string& path) = 0;
  // Makes the entries of a folder (creations, renames, deletions) durable:
  // fsync of the folder on Linux; nothing to do on Windows, whose renames
  // are written through.
  virtual Status syncDir(const std::string& path) = 0;
  // Makes entries renamed into place or deleted durable, on every platform
  // (fs::syncEntries): where the order of two writes on different drives
  // matters, syncDir is not enough, as it does nothing on Windows.
  virtual Status syncEntries(const std::vector<std::string>& paths) = 0;
  // Copies a file's bytes into the destination (0644); neither times nor
  // attributes are carried over. A failed copy into a destination it
  // truncated may leave part of the bytes there; one it created
  // (Exclusive) is removed again.
  virtual Status copyFile(const std::string& from, const std::string& to,
                          const CopyOptions& options) = 0;

  // One HTTP transport for the requests of one operation.
  virtual std::unique_ptr<http::Transport> newTransport(const http::TransportOptions& options) = 0;

  // External programs (platform/process.h).
  virtual Result<process::Completed> run(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const process::RunOptions& options) = 0;
  virtual Status start(const std::string& program, const std::vector<std::string>& args,
                       const process::RunOptions& options) = 0;
  // The executable file names of the running processes
  // (process::runningPrograms).
  virtual Result<std::vector<std::string>> runningPrograms() = 0;

  // The clock: the local calendar time, a monotonic time, the wall clock
  // that file times are written by, and a pause.
  virtual host::LocalTime localNow() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;

  // False for an Env that refuses every write (readOnlyEnv): what would
  // only be recorded (a lock, a state) is then left as it is.
  virtual bool writes() const { return true; }

  // Convenience operations built on the ones above.
  // At most `limit` bytes of a file.
  Result<std::string> readFile(const std::string& path, std::size_t limit = SIZE_MAX);
  // Creates or truncates the file and writes the data.
  Status writeFile(const std::string& path, std::string_view data, unsigned perm);
  // Writes the data to path + ".tmp", flushes it, renames it onto the path
  // and makes the rename durable, so that the path holds its old or its new
  // content whatever happens. The temporary file is removed on failure.
  Status writeFileDurably(const std::string& path, std::string_view data, unsigned perm);
};

struct RealEnvOptions {
  // Flushes (fsync, FlushFileBuffers) are carried out; off only for
  // measuring what they cost.
  bool flush = true;
};

// The platform's files, HTTP stack, processes and clock. realEnv() is one
// shared instance that flushes.
std::shared_ptr<Env> realEnv();
std::shared_ptr<Env> newRealEnv(const RealEnvOptions& options);

// A whole file's SHA-256 as 64 lower-case hexadecimal digits, read through
// the Env. Open and read failures come back unchanged.
Result<std::string> fileSHA256(Env& env, const std::string& path);
// The same, giving the context's error as soon as it ends (tested before
// each piece read), so that hashing gigabytes never holds up a cancel.
Result<std::string> fileSHA256(Env& env, const std::string& path, const Context& ctx);

}  // namespace krv
