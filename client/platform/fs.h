// File-system service. Paths are UTF-8 text on every platform; the Windows
// implementation converts them to UTF-16 at the system boundary.
//
// Failures come back as Error values whose text reads "<op> <path>: <reason>"
// and whose kind is NotFound when the entry does not exist, so callers can
// tell a missing file from an unreadable one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace krv::fs {

// Conversions between UTF-8 text and std::filesystem paths.
std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& p);

// The platform's separator: '\\' on Windows, '/' elsewhere.
char separator();

// Joins with the platform separator and cleans the result lexically
// (no "." segments, no doubled separators, ".." resolved, no trailing separator).
std::string join(std::initializer_list<std::string_view> parts);
std::string clean(std::string_view path);
// The path made absolute against the working folder, then cleaned.
Result<std::string> absolute(std::string_view path);
bool isAbsolute(std::string_view path);
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);

struct FileInfo {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;
  // Only from lstat(): the entry stands for another name. On Windows that is
  // every name-surrogate reparse point: symbolic links, junctions and mount
  // points alike.
  bool isSymlink = false;
  // Windows: the read-only attribute is set. Never elsewhere, where a
  // file's own permission bits stop neither its deletion nor a rename
  // onto it.
  bool readOnly = false;
  std::uint64_t size = 0;
  // POSIX: the permission bits (07777 of st_mode). Windows: 0.
  unsigned permissions = 0;
};

#ifdef _WIN32
// How lstat() reads an entry from its Windows attributes, size and, for a
// reparse point, its reparse tag (ignored for any other entry).
FileInfo fileInfoFromWin32(std::uint32_t attributes, std::uint64_t size, std::uint32_t reparseTag);
#endif

// What identifies one version of a file without reading it: its size,
// times and identity. Two stamps of the same path are equal only when the
// file has kept its identity, size and times; a file replaced by another
// (a rename over it) has another identity, one written to has a new
// last-write or change time.
struct FileStamp {
  bool isRegular = false;
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01 UTC, at the file system's own resolution
  // (100 ns on NTFS).
  std::int64_t writeTime = 0;
  // The last change of content or metadata (Linux ctime, Windows
  // ChangeTime); 0 where the file system keeps none.
  std::int64_t changeTime = 0;
  // The file's identity: the device and inode on POSIX; the volume serial
  // number and the 128-bit file ID on Windows.
  std::uint64_t volume = 0;
  std::uint64_t idHigh = 0;
  std::uint64_t idLow = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the entry a path names, following links. A missing entry is
// a NotFound error.
Result<FileStamp> stampOf(const std::string& path);

// Follows links. A missing entry is a NotFound error.
Result<FileInfo> stat(const std::string& path);
// Does not follow a final link.
Result<FileInfo> lstat(const std::string& path);

class File {
 public:
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  enum class Mode { Truncate, Exclusive, Append };
  static Result<File> openRead(const std::string& path);
  // Opens a file for writing. Truncate creates or truncates it, Exclusive
  // creates it and fails when it exists, Append opens an existing file to
  // write at its end (NotFound when there is none). `perm` is the POSIX
  // permission bits for a new file; Windows ignores them.
  static Result<File> create(const std::string& path, unsigned perm, Mode mode = Mode::Truncate);
  // Creates the file if needed and holds an exclusive lock on one byte of
  // it (far past its end) until it is closed: an fcntl lock of the open file
  // description on Linux, LockFileEx on Windows. Only another lock
  // conflicts: programs that merely open or read the file (a virus
  // scanner) neither stop it nor are stopped by it. A Locked error while
  // another holder, in this process or another, has it. On Windows a lock
  // file this makes is hidden, so that a driver browsing the folder in
  // Explorer does not see the client's bookkeeping (one that is there
  // already keeps its attributes).
  static Result<File> lock(const std::string& path);

  // Reads up to n bytes; 0 means end of file.
  Result<std::size_t> read(void* buf, std::size_t n);
  // Reads up to n bytes at the given offset without moving the file
  // position used by read(); fewer than n only at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n);
  // The current size of the open file in bytes.
  Result<std::uint64_t> size();
  Status writeAll(const void* data, std::size_t n);
  // Cuts the file to `size` bytes; the writes of a file opened to append go
  // on at its new end.
  Status truncate(std::uint64_t size);
  Status writeAll(std::string_view s) { return writeAll(s.data(), s.size()); }
  // Puts the data written so far on stable storage (fdatasync,
  // FlushFileBuffers).
  Status sync();
  // Starts writing the data written so far back to the disk without
  // waiting for it (sync_file_range on Linux; nothing on Windows), so that
  // a later sync() finds less to wait for. Safe beside writes from another
  // thread.
  void startSync();
  // Puts the data written so far on stable storage, as sync() does, beside
  // writes from another thread, so that the sync() after the last write
  // finds less to wait for (fdatasync on Linux). Nothing on Windows, where
  // the whole flush stays at the end.
  Status syncAhead();
  Status close();
  bool isOpen() const { return handle_ != kInvalid; }
  const std::string& path() const { return path_; }

 private:
  using Handle = std::intptr_t;
  // The byte that lock() locks: past any content, so that a lock never
  // stands in the way of a read.
  static constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 40;
  // How often lock() takes the lock anew when its file was deleted under it.
  static constexpr int kLockAttempts = 100;
  static constexpr Handle kInvalid = -1;
  File(Handle h, std::string path) : handle_(h), path_(std::move(path)) {}
  void closeQuietly();
  Handle handle_ = kInvalid;
  std::string path_;
};

// Creates the folder and any missing parents with the given permission bits;
// an existing folder is fine.
Status makeDirs(const std::string& path, unsigned perm);
Status removeFile(const std::string& path);
Status removeDir(const std::string& path);  // an empty folder
Status removeAll(const std::string& path);  // a folder and everything in it
// Windows: clears the file's read-only attribute, which would otherwise
// make deleting it or renaming another file onto it fail. Elsewhere nothing
// to do: a file's own permission bits do not stop either.
Status clearReadOnly(const std::string& path);
// Windows: sets the file's read-only attribute again (an original put back
// keeps it). Elsewhere nothing to do.
Status setReadOnly(const std::string& path);
// POSIX: sets the permission bits, whatever the umask. Windows: nothing to do.
Status setPermissions(const std::string& path, unsigned perm);
// Renames, replacing an existing destination file in one step.
Status rename(const std::string& from, const std::string& to);
// Makes the folder's entries (creations, renames, deletions) durable: an
// fsync of the folder on POSIX; nothing on Windows, where rename() writes
// through.
Status syncDir(const std::string& path);
// Makes the named entries durable after they were renamed into place or
// deleted: on POSIX each distinct folder holding them is synced; on
// Windows, where neither a rename nor a folder can be flushed as such,
// each file is opened and flushed (its name is part of what that writes),
// and for an entry that is gone its folder.
Status syncEntries(const std::vector<std::string>& paths);

// Reads at most `limit` bytes of a file.
Result<std::string> readFile(const std::string& path, std::size_t limit = SIZE_MAX);

// Reads an open file from its position to its end, or to `limit` bytes:
// straight into a string of the file's size, so that a large file is
// neither copied nor grown step by step; one that grows meanwhile is read
// on up to the limit. `F` has read(buf, n) and size() as File has.
template <class F>
Result<std::string> readToEnd(F& file, std::size_t limit) {
  std::string out;
  auto size = file.size();
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size ? *size : 0, limit)));
  std::size_t have = 0;
  while (have < limit) {
    if (have < out.size()) {
      auto n = file.read(out.data() + have, out.size() - have);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      have += *n;
      continue;
    }
    // At the expected end: a small read tells whether the file goes on.
    char more[4096];
    auto n = file.read(more, std::min(sizeof more, limit - have));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(more, *n);
    have += *n;
  }
  out.resize(have);
  return out;
}
// Creates or truncates the file and writes the data.
Status writeFile(const std::string& path, std::string_view data, unsigned perm);

// A new, uniquely named file or folder in `dir`. The pattern's last "*" is
// replaced by a random string (as "krv-*.part" or "stage-*").
struct TempFile {
  File file;
  std::string path;
};
Result<TempFile> createTemp(const std::string& dir, std::string_view pattern);
Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern);

// Names in the folder (without "." and ".."), in ascending byte order.
Result<std::vector<std::string>> listDir(const std::string& path);

}  // namespace krv::fs
