// The file operations of the setup, on the wide Windows APIs, and its
// lexical handling of Windows paths. Paths are UTF-8 text; failures read
// "<op> <path>: <system text>" and carry the Windows error code and the
// kind it gives (platform/win32_text.h: errorKind), so that a caller can
// tell a missing file from a locked one.
//
// They stay the setup's own rather than platform/fs.h's because the user
// reads their failures: the system text comes in the user's language and
// without its closing full stop, and the operations are named as the
// setup names them ("create folder", "create", "rename A to B"). Files are
// opened with the setup's sharing (nobody else writes the client while it
// is unpacked; the running setup, which the loader holds, is still read),
// and a rename never replaces an existing file. The path handling keeps
// the Windows rules on every build (fs::clean follows the host's), so it
// is unit-tested natively as well.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::setup {

// "<op> <subject>: <system text for code>" (no space before the colon when
// there is no subject), of the kind the code gives.
Error winError(std::string_view op, std::string_view subject, unsigned long code);

// Joins with backslashes and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> parts);
// Lexical cleaning: forward slashes become backslashes, doubled separators,
// "." segments and a trailing separator go, ".." removes the segment before
// it. A leading "\\" (a UNC or device path) is kept.
std::string cleanPath(std::string_view path);
// Whether two paths name the same entry as the file system matches names:
// both cleaned, then compared ordinally without regard to letter case.
bool samePath(std::string_view a, std::string_view b);

Status makeDirs(const std::string& path);
Status removeFile(const std::string& path);
Status renameFile(const std::string& from, const std::string& to);
// Whether the status of the entry can be read (it exists and is reachable).
bool statOK(const std::string& path);
// Writes a file's buffered data through to the disk.
Status flushFile(const std::string& path);
// Renames over an existing file, the rename written through before it returns.
Status replaceFile(const std::string& from, const std::string& to);
// The bytes under a temporary name (path + ".tmp"), flushed, then renamed
// over path: path holds the old bytes or the new ones, whole.
Status writeFileDurably(const std::string& path, std::string_view data);

}  // namespace krv::setup

namespace krv::setup {

// Copies one file's bytes into a created or truncated destination. The
// result is the copy's failure if any, else the destination close's; the
// source is closed on every way out. Timestamps and attributes are not kept.
Status copyFile(const std::string& src, const std::string& dst);

// An open file handle, closed on destruction unless close() was called.
class WinFile {
 public:
  // Creates a new file for writing; fails when a file of that name exists.
  static Result<WinFile> createNew(const std::string& path);
  static Result<WinFile> openRead(const std::string& path);
  static Result<WinFile> createTruncate(const std::string& path);
  WinFile(WinFile&& o) noexcept;
  WinFile& operator=(WinFile&&) = delete;
  WinFile(const WinFile&) = delete;
  ~WinFile();

  Result<std::size_t> read(void* buf, std::size_t n);
  Status writeAll(const void* data, std::size_t n);
  Status flush();
  Status close();

 private:
  WinFile(void* h, std::string path) : handle_(h), path_(std::move(path)) {}
  static Result<WinFile> open(const std::string& path, unsigned long access, unsigned long share,
                              unsigned long disposition, const char* op);
  void* handle_;
  std::string path_;
};

}  // namespace krv::setup
