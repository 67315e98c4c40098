/*
 * Carries out the file-system service with POSIX and Linux calls. A File owns one descriptor,
 * obtained from openRead, create or lock, handed on by moves and released by close() or the
 * destructor. Failures that are reported pass through sysError, which turns errno into the message
 * and the kind that callers branch on. Making a new file durable takes two steps: sync() for its
 * contents, then syncDir or syncEntries for its name once it is in place.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace krv::fs {

namespace {

// Takes the error number as a value, so a caller that cleans up first must save errno before doing
// so. On Linux EAGAIN equals EWOULDBLOCK, so a refused lock becomes Locked.
Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  ErrorKind kind = ErrorKind::System;
  if (err == ENOENT) kind = ErrorKind::NotFound;
  if (err == EWOULDBLOCK) kind = ErrorKind::Locked;
  return Error(std::move(text), kind, err);
}

FileInfo toInfo(const struct stat& st) {
  FileInfo info;
  info.exists = true;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  // Drops the file type bits: a mode of 0100644 becomes 0644.
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

}  // namespace

Result<FileInfo> stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(sysError("stat", path, errno));
  return toInfo(st);
}

Result<FileInfo> lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(sysError("lstat", path, errno));
  return toInfo(st);
}

Result<FileStamp> stampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(sysError("stat", path, errno));
  constexpr std::int64_t kBillion = 1000000000;
  FileStamp s;
  s.isRegular = S_ISREG(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying, so the product is computed in 64 bits: 5 s and 20 ns give
  // 5000000020.
  s.writeTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kBillion + st.st_mtim.tv_nsec;
  s.changeTime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kBillion + st.st_ctim.tv_nsec;
  s.volume = static_cast<std::uint64_t>(st.st_dev);
  // The inode number fits in 64 bits, so idHigh stays 0.
  s.idLow = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

File::File(File&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) {
  // Without this both objects would close the same descriptor.
  o.handle_ = kInvalid;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // An error from closing the old descriptor is lost here; call close() beforehand where it
    // matters.
    closeQuietly();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = kInvalid;
  }
  return *this;
}

File::~File() { closeQuietly(); }

void File::closeQuietly() {
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

Result<File> File::openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Reading a folder fails on Windows at open; make it fail here too.
    ::close(fd);
    return fail(sysError("open", path, EISDIR));
  }
  return File(fd, path);
}

Result<File> File::create(const std::string& path, unsigned perm, Mode mode) {
  int flags = O_WRONLY | O_CLOEXEC;
  if (mode == Mode::Truncate) flags |= O_CREAT | O_TRUNC;
  // O_EXCL also refuses a symbolic link at the path, even a dangling one.
  if (mode == Mode::Exclusive) flags |= O_CREAT | O_EXCL;
  // Without O_CREAT a missing file fails with ENOENT, which becomes NotFound. O_APPEND moves to
  // the current end at every write, so truncate() needs no seek.
  if (mode == Mode::Append) flags |= O_APPEND;
  // The umask may take bits away from perm; setPermissions sets them exactly.
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  if (fd < 0) return fail(sysError("open", path, errno));
  return File(fd, path);
}

Result<File> File::lock(const std::string& path) {
  // A holder may delete the file while it holds the lock (the client does
  // when it removes a download): a lock taken on a file opened just before
  // that names no file any more and guards nothing. The lock counts only
  // when the path still names the locked file; otherwise it is taken anew.
  for (int attempt = 0;; ++attempt) {
    // A write lock needs a descriptor open for writing, though nothing is written to the file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(sysError("open", path, errno));
    // A lock of the open file description (not of the process), so a
    // second open in the same process is refused too, and closing another
    // descriptor of the file keeps it.
    struct flock range {};
    // The braces above also zero l_pid, which the kernel requires for this kind of lock.
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(kLockOffset);
    range.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
      int err = errno;
      ::close(fd);
      // Taken by another holder: EAGAIN, or EACCES on some file systems.
      return fail(sysError("lock", path, err == EACCES ? EWOULDBLOCK : err));
    }
    struct stat held {};
    struct stat named {};
    // Say the file opened was inode 7, and its holder deleted it before the lock was taken while
    // another client created inode 9 at the path: held is 7, named is 9, and the loop starts over.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return File(fd, path);
    }
    ::close(fd);
    // Attempts count from 0, so the last of 101 tries reports Locked.
    if (attempt >= kLockAttempts) return fail(sysError("lock", path, EWOULDBLOCK));
  }
}

Result<std::size_t> File::read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    // May be fewer bytes than asked for before the end of the file; only 0 marks the end.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(sysError("read", path_, errno));
  }
}

Result<std::size_t> File::readAt(std::uint64_t offset, void* buf, std::size_t n) {
  char* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    // Continues after a short read: with 60 of 100 bytes read at offset 500, the next call asks
    // for 40 at 560.
    ssize_t got =
        ::pread(static_cast<int>(handle_), p + done, n - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path_, errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<std::uint64_t> File::size() {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(sysError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::writeAll(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // May take only part of the data, so the loop goes on with the rest. After a failure, some of
    // it may already be in the file.
    ssize_t put = ::write(static_cast<int>(handle_), p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path_, errno));
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return ok();
}

Status File::truncate(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    return fail(sysError("truncate", path_, errno));
  }
  return ok();
}

Status File::sync() {
  // Also writes the metadata needed to read the data back, such as a changed size, but may leave
  // out the times.
  if (::fdatasync(static_cast<int>(handle_)) != 0) return fail(sysError("sync", path_, errno));
  return ok();
}

// Offset 0 with length 0 covers the file through to its end. This writes no metadata and does not
// flush the disk's cache, so it cannot replace sync().
void File::startSync() {
  // A hint only: a failure here shows again, and counts, in sync().
  (void)::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status File::syncAhead() { return sync(); }

Status File::close() {
  if (handle_ == kInvalid) return ok();
  int rc = ::close(static_cast<int>(handle_));
  // Forgotten even when the close failed: Linux has released the number by then, and closing it
  // again could hit a file another thread has just opened.
  handle_ = kInvalid;
  if (rc != 0) return fail(sysError("close", path_, errno));
  return ok();
}

// Calls itself for the parent first, up to an existing ancestor or a path that is its own parent.
// Parents made on the way get the same perm.
Status makeDirs(const std::string& path, unsigned perm) {
  std::string p = clean(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(sysError("mkdir", p, ENOTDIR));
  }
  std::string parent = dirName(p);
  if (parent != p) {
    if (auto made = makeDirs(parent, perm); !made) return made;
  }
  // Another process may create the folder after the check above, so EEXIST is no failure.
  if (::mkdir(p.c_str(), static_cast<mode_t>(perm)) != 0 && errno != EEXIST) {
    return fail(sysError("mkdir", p, errno));
  }
  return ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(sysError("remove", path, errno));
  return ok();
}

Status removeDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return fail(sysError("remove", path, errno));
  return ok();
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  // Removes symbolic links themselves, not their targets; a missing path is no error.
  std::filesystem::remove_all(toPath(path), ec);
  if (ec) return fail(sysError("removeall", path, ec.value()));
  return ok();
}

Status clearReadOnly(const std::string&) { return ok(); }

Status setReadOnly(const std::string&) { return ok(); }

Status setPermissions(const std::string& path, unsigned perm) {
  if (::chmod(path.c_str(), static_cast<mode_t>(perm)) != 0) {
    return fail(sysError("chmod", path, errno));
  }
  return ok();
}

Status rename(const std::string& from, const std::string& to) {
  // Fails with EXDEV across file systems, so a temporary file has to be made on the destination's
  // own.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // The source goes into the operation text so that the message names both paths.
    return fail(sysError("rename " + from, to, errno));
  }
  return ok();
}

Status syncDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("sync", path, errno));
  int rc = ::fsync(fd);
  // Saved because the close below may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(sysError("sync", path, err));
  return ok();
}

Status syncEntries(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& p : paths) {
    std::string folder = dirName(p);
    // Entries sharing a folder cost one fsync: /g/a, /g/b and /h/c sync /g and /h.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  }
  // A folder that is gone has no entries left to make durable (its
  // parent, when it was one of ours, is in the list).
  for (const std::string& folder : folders) {
    if (auto s = syncDir(folder); !s && !s.error().notFound()) return s;
  }
  return ok();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return fail(sysError("open", path, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // start at 0.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(sysError("readdir", path, err));
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace krv::fs
