#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/fs.h"
#include "platform/win32_text.h"

namespace krv::fs {

using win::sysError;
using win::widePath;

namespace {

// Lets others read, write, rename and delete the file while a handle here is open. Leaving out
// FILE_SHARE_DELETE would make a rename or delete fail for as long as the file is being read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileInfo fromAttributes(DWORD attrs, std::uint64_t size) {
  FileInfo info;
  info.exists = true;
  info.isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isDir;
  info.readOnly = !info.isDir && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  info.size = info.isDir ? 0 : size;
  return info;
}

}  // namespace

// isDir survives for a link: a junction comes out as isDir and isSymlink but not isRegular, a
// symbolic link to a file as isSymlink alone. removeAll() needs both flags to choose between
// RemoveDirectoryW and DeleteFileW.
FileInfo fileInfoFromWin32(std::uint32_t attributes, std::uint64_t size, std::uint32_t reparseTag) {
  FileInfo info = fromAttributes(attributes, size);
  // A name surrogate redirects to another place in the namespace, as a
  // symbolic link does; a junction to a parent folder would otherwise be
  // walked without end. Other reparse points (cloud placeholders,
  // deduplicated files) are the files they stand in for.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag)) {
    info.isSymlink = true;
    info.isRegular = false;
  }
  return info;
}

Result<FileInfo> stat(const std::string& path) {
  // Opening the entry follows any links on the way, as a POSIX stat does.
  HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS in the call above is what allows a folder to be opened; without it
  // stat() would fail on folders.
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("stat", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION bhi;
  BOOL got = GetFileInformationByHandle(h, &bhi);
  // Read before CloseHandle, which may set a new code; it means something only when got is false.
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!got) return fail(sysError("stat", path, err));
  // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
  // High 1 and low 0 give 4294967296 bytes.
  std::uint64_t size = (static_cast<std::uint64_t>(bhi.nFileSizeHigh) << 32) | bhi.nFileSizeLow;
  return fromAttributes(bhi.dwFileAttributes, size);
}

namespace {

// 100-nanosecond ticks since 1601 (FILETIME, LARGE_INTEGER times) as
// nanoseconds since 1970; 0 stays 0, a time the file system does not keep.
std::int64_t unixNanos(std::int64_t ticks) {
  // The number of ticks from 1601 to 1970. A tick count one above it gives 100 ns; times before
  // 1970 come out negative.
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  return ticks == 0 ? 0 : (ticks - kEpochTicks) * 100;
}

}  // namespace

namespace {

Result<FileStamp> stampOfHandle(HANDLE h, const std::string& path) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_ID_INFO id{};
  BY_HANDLE_FILE_INFORMATION bhi{};
  bool got = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
             GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
  // The 128-bit ID (ReFS needs all of it); file systems without one give
  // the 64-bit file index and the 32-bit volume serial.
  const bool longID = got && GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id);
  if (got && !longID) got = GetFileInformationByHandle(h, &bhi);
  if (!got) return fail(sysError("stat", path, GetLastError()));
  FileStamp s;
  s.isRegular = !standard.Directory;
  s.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  s.writeTime = unixNanos(basic.LastWriteTime.QuadPart);
  s.changeTime = unixNanos(basic.ChangeTime.QuadPart);
  if (longID) {
    s.volume = id.VolumeSerialNumber;
    std::memcpy(&s.idLow, id.FileId.Identifier, 8);
    std::memcpy(&s.idHigh, id.FileId.Identifier + 8, 8);
  } else {
    s.volume = bhi.dwVolumeSerialNumber;
    s.idLow = (static_cast<std::uint64_t>(bhi.nFileIndexHigh) << 32) | bhi.nFileIndexLow;
  }
  return s;
}

}  // namespace

Result<FileStamp> stampOf(const std::string& path) {
  // Reading attributes only: no sharing conflict with a program that holds
  // the file open for writing.
  HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("stat", path, GetLastError()));
  auto s = stampOfHandle(h, path);
  CloseHandle(h);
  return s;
}

// GetFileAttributesExW describes the link itself rather than its target, which is what sets this
// apart from stat().
Result<FileInfo> lstat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring w = widePath(path);
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
    return fail(sysError("lstat", path, GetLastError()));
  }
  std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The tag comes with the directory entry. A reparse point whose tag
    // cannot be read is reported as a failure rather than guessed at.
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(w.c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return fail(sysError("lstat", path, GetLastError()));
    // Only the first entry is wanted, so the search ends at once; fd keeps its data after the
    // handle is gone.
    FindClose(f);
    // For an entry with the reparse attribute, Windows puts the reparse tag in dwReserved0. Other
    // entries keep tag 0, which fileInfoFromWin32() does not look at.
    tag = fd.dwReserved0;
  }
  return fileInfoFromWin32(data.dwFileAttributes, size, tag);
}

File::File(File&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) {
  // The source must forget the handle, or its destructor would close it under the new owner.
  o.handle_ = kInvalid;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // Closes the file held so far, which would otherwise leak. The self-check keeps a self-move
    // from closing its own handle.
    closeQuietly();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = kInvalid;
  }
  return *this;
}

File::~File() { closeQuietly(); }

void File::closeQuietly() {
  // INVALID_HANDLE_VALUE is -1 as an integer, the same as kInvalid, so one comparison covers both.
  // The result is dropped; callers that need it use close().
  if (handle_ != kInvalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kInvalid;
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, so openRead() fails on one. The
// sequential flag is only a caching hint and does not limit readAt().
Result<File> File::openRead(const std::string& path) {
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  return File(reinterpret_cast<Handle>(h), path);
}

Result<File> File::create(const std::string& path, unsigned, Mode mode) {
  // CREATE_ALWAYS empties an existing file, CREATE_NEW fails on one, and OPEN_EXISTING fails when
  // there is none.
  DWORD disposition = CREATE_ALWAYS;
  if (mode == Mode::Exclusive) disposition = CREATE_NEW;
  if (mode == Mode::Append) disposition = OPEN_EXISTING;
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  // Wrapped before the seek so that the early return below closes the handle through the
  // destructor.
  File f(reinterpret_cast<Handle>(h), path);
  if (mode == Mode::Append) {
    LARGE_INTEGER zero{};
    // The file pointer is put at the end once, and later writes carry on from there. Unlike
    // O_APPEND, it does not follow growth caused by another writer.
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END))
      return fail(sysError("seek", path, GetLastError()));
  }
  return f;
}

Result<File> File::lock(const std::string& path) {
  // A holder may delete the file while it holds the lock (the client does
  // when it removes a download): until its handle closes the file is
  // pending deletion and refuses to open (access denied), and a lock taken
  // on it just before names no file any more. The lock counts only when the
  // path still names the locked file; otherwise it is taken anew.
  for (int attempt = 0;; ++attempt) {
    // Opened for reading alone, sharing everything, so that whoever else
    // opens the file (a virus scanner, the search indexer, a backup
    // program) neither blocks the lock nor is blocked by it: only another
    // LockFileEx on the byte conflicts. The attribute applies only when
    // the file is made: an existing lock file opens as it is.
    HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_ACCESS_DENIED && attempt < kLockAttempts) {
        Sleep(10);
        continue;
      }
      return fail(sysError("open", path, err));
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockOffset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return fail(sysError("lock", path, err));
    }
    auto held = stampOfHandle(h, path);
    auto named = stampOf(path);
    if (held && named && held->volume == named->volume && held->idLow == named->idLow &&
        held->idHigh == named->idHigh) {
      return File(reinterpret_cast<Handle>(h), path);
    }
    CloseHandle(h);
    if (attempt >= kLockAttempts) return fail(sysError("lock", path, ERROR_LOCK_VIOLATION));
  }
}

Result<std::size_t> File::read(void* buf, std::size_t n) {
  // ReadFile counts in 32 bits. Without the cap a request of 2^32 bytes would be cast to 0 and
  // look like the end of the file; with it, a large request simply returns less.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr)) {
    DWORD err = GetLastError();
    // A pipe whose writer has closed reports an error where a file reports 0 bytes; both become 0,
    // the end.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(sysError("read", path_, err));
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::readAt(std::uint64_t offset, void* buf, std::size_t n) {
  char* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    // On a synchronous handle the OVERLAPPED offset selects where ReadFile reads.
    OVERLAPPED ov{};
    // Each round starts where the last one stopped. An offset of 5000000000 is split into
    // OffsetHigh 1 and Offset 705032704.
    std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), p + done, want, &got, &ov)) {
      DWORD err = GetLastError();
      // With an explicit offset, reading at or past the end fails with this code instead of
      // returning 0 bytes, so it ends the loop and the bytes gathered so far are returned.
      if (err == ERROR_HANDLE_EOF) break;
      return fail(sysError("read", path_, err));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &li)) {
    return fail(sysError("stat", path_, GetLastError()));
  }
  return static_cast<std::uint64_t>(li.QuadPart);
}

Status File::writeAll(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // WriteFile also counts in 32 bits, so the data goes out in pieces of at most 1 GiB: 3 GiB
    // take at least three rounds.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, chunk, &put, nullptr)) {
      return fail(sysError("write", path_, GetLastError()));
    }
    p += put;
    n -= put;
  }
  return ok();
}

Status File::truncate(std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // SetEndOfFile cuts at the file pointer, so the pointer has to move first. It stays there, which
  // is how later writes continue at the new end.
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return fail(sysError("truncate", path_, GetLastError()));
  }
  return ok();
}

Status File::sync() {
  // FlushFileBuffers needs a handle with write access, so this is for files from create(), not
  // from openRead() or lock().
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
    return fail(sysError("sync", path_, GetLastError()));
  return ok();
}

void File::startSync() {}

Status File::syncAhead() { return ok(); }

Status File::close() {
  if (handle_ == kInvalid) return ok();
  BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Cleared whatever the result, so that the destructor does not close the handle a second time.
  handle_ = kInvalid;
  if (!closed) return fail(sysError("close", path_, GetLastError()));
  return ok();
}

// Works upwards to the first existing folder and creates the missing ones on the way back: with
// only "C:\a" present, "C:\a\b\c" makes "C:\a\b" first. perm is merely passed along. The climb
// ends where dirName() returns its argument, at a root or ".".
Status makeDirs(const std::string& path, unsigned perm) {
  std::string p = clean(path);
  DWORD attrs = GetFileAttributesW(widePath(p).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ok();
    return fail(sysError("mkdir", p, ERROR_DIRECTORY));
  }
  std::string parent = dirName(p);
  if (parent != p) {
    if (auto made = makeDirs(parent, perm); !made) return made;
  }
  if (!CreateDirectoryW(widePath(p).c_str(), nullptr)) {
    DWORD err = GetLastError();
    // Another process may have created the folder since the attributes were read, so an existing
    // entry is accepted.
    if (err != ERROR_ALREADY_EXISTS) return fail(sysError("mkdir", p, err));
  }
  return ok();
}

Status removeFile(const std::string& path) {
  std::wstring w = widePath(path);
  if (!DeleteFileW(w.c_str())) {
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) {
      // A read-only file: clear the attribute and try once more.
      DWORD attrs = GetFileAttributesW(w.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
          SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY) &&
          DeleteFileW(w.c_str())) {
        return ok();
      }
    }
    // err is still the code of the first attempt, so a failed retry reports the original refusal.
    return fail(sysError("remove", path, err));
  }
  return ok();
}

Status removeDir(const std::string& path) {
  if (!RemoveDirectoryW(widePath(path).c_str()))
    return fail(sysError("remove", path, GetLastError()));
  return ok();
}

Status removeAll(const std::string& path) {
  auto info = lstat(path);
  if (!info) return info.error().notFound() ? ok() : Status(fail(info.error()));
  // A link is removed as an entry and never entered, so the contents of its target stay. A linked
  // folder needs removeDir(), a linked or plain file removeFile().
  if (!info->isDir || info->isSymlink) return info->isDir ? removeDir(path) : removeFile(path);
  auto names = listDir(path);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    // RemoveDirectoryW takes only empty folders, so the contents go first. The first failure stops
    // the walk and leaves the rest in place; an entry that has vanished meanwhile counts as
    // removed.
    if (auto r = removeAll(join({path, name})); !r) return r;
  }
  return removeDir(path);
}

Status clearReadOnly(const std::string& path) {
  std::wstring w = widePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(sysError("attributes", path, GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_READONLY) == 0) return ok();
  // Only the read-only bit is masked out; writing back the rest keeps attributes such as hidden or
  // system.
  if (!SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
    return fail(sysError("attributes", path, GetLastError()));
  }
  return ok();
}

Status setReadOnly(const std::string& path) {
  std::wstring w = widePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(sysError("attributes", path, GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return ok();
  if (!SetFileAttributesW(w.c_str(), attrs | FILE_ATTRIBUTE_READONLY)) {
    return fail(sysError("attributes", path, GetLastError()));
  }
  return ok();
}

Status setPermissions(const std::string&, unsigned) { return ok(); }

Status rename(const std::string& from, const std::string& to) {
  // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning into
  // a copy that could be seen half done.
  if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(sysError("rename " + from, to, GetLastError()));
  }
  return ok();
}

Status syncDir(const std::string&) { return ok(); }

namespace {

// Opens the entry for writing and flushes it: the file's data and its
// entry in the volume's metadata (its name, where a rename put it).
DWORD flushEntry(const std::string& path) {
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD err = FlushFileBuffers(h) ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  return err;
}

}  // namespace

Status syncEntries(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::string entry = p;
    DWORD err = flushEntry(entry);
    auto gone = [](DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; };
    // A deleted entry: its folder carries the change; a folder that is gone
    // too has no entries left to make durable.
    if (gone(err)) err = flushEntry(entry = dirName(p));
    if (gone(err)) continue;
    if (err != ERROR_SUCCESS) {
      // A file system that cannot flush a folder handle has nothing more
      // to offer for a folder's entries than the flushes of its files.
      DWORD attrs = GetFileAttributesW(widePath(entry).c_str());
      const bool folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
      if (folder && (err == ERROR_INVALID_FUNCTION || err == ERROR_ACCESS_DENIED ||
                     err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED))
        continue;
      return fail(sysError("sync", entry, err));
    }
  }
  return ok();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((widePath(path) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  std::vector<std::string> names;
  // FindFirstFileW has already delivered an entry, so the body runs before FindNextFileW is asked
  // for more.
  do {
    std::wstring_view name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(win::narrow(name));
  } while (FindNextFileW(h, &fd));
  DWORD err = GetLastError();
  FindClose(h);
  // The loop ends in the same way after the last entry and after a failure; any code but
  // ERROR_NO_MORE_FILES means the list is incomplete, and it is dropped.
  if (err != ERROR_NO_MORE_FILES) return fail(sysError("readdir", path, err));
  // Sorting follows the conversion, so the order is that of the narrow names' bytes, not of the
  // wide characters.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace krv::fs
