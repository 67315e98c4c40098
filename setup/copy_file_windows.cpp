#include <windows.h>

#include <vector>

#include "platform/win32_text.h"
#include "win_files.h"

namespace krv::setup {

Result<WinFile> WinFile::open(const std::string& path, unsigned long access, unsigned long share,
                              unsigned long disposition, const char* op) {
  HANDLE h = CreateFileW(win::wide(path).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError(op, path, GetLastError()));
  return WinFile(h, path);
}

Result<WinFile> WinFile::createNew(const std::string& path) {
  return open(path, GENERIC_WRITE, 0, CREATE_NEW, "create");
}

// The running setup program is itself a source (the uninstaller copy), and
// the loader keeps it open for reading, so reads share with readers.
Result<WinFile> WinFile::openRead(const std::string& path) {
  return open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, "open");
}

Result<WinFile> WinFile::createTruncate(const std::string& path) {
  return open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, "create");
}

WinFile::WinFile(WinFile&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) {
  // Otherwise both objects would close the same handle.
  o.handle_ = INVALID_HANDLE_VALUE;
}

WinFile::~WinFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Result<std::size_t> WinFile::read(void* buf, std::size_t n) {
  DWORD got = 0;
  // Keeps the count within a DWORD: a bare cast of 0x100000000 would ask for 0 bytes, and the
  // result would look like the end of the file.
  const DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
  if (!ReadFile(handle_, buf, want, &got, nullptr)) {
    return fail(winError("read", path_, GetLastError()));
  }
  return got;
}

Status WinFile::writeAll(const void* data, std::size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    if (!WriteFile(handle_, p, want, &put, nullptr)) {
      return fail(winError("write", path_, GetLastError()));
    }
    p += put;
    n -= put;
  }
  return {};
}

Status WinFile::flush() {
  if (!FlushFileBuffers(handle_)) return fail(winError("flush", path_, GetLastError()));
  return {};
}

Status WinFile::close() {
  HANDLE h = handle_;
  // Cleared before the close, so the destructor does not close the handle again, even after a
  // failure; a second close() succeeds without doing anything.
  handle_ = INVALID_HANDLE_VALUE;
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) {
    return fail(winError("close", path_, GetLastError()));
  }
  return {};
}

Status copyFile(const std::string& src, const std::string& dst) {
  auto in = WinFile::openRead(src);
  if (!in) return fail(in.error());
  // Opened only after the source, so a missing source returns before CREATE_ALWAYS can empty an
  // existing dst.
  auto out = WinFile::createTruncate(dst);
  if (!out) return fail(out.error());
  std::vector<char> buf(1 << 16);
  Status copied;
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) {
      copied = fail(n.error());
      break;
    }
    if (*n == 0) break;
    if (auto st = out->writeAll(buf.data(), *n); !st) {
      copied = st;
      break;
    }
  }
  // The destructor would drop a close error, so the output is closed here; a copy error, being the
  // earlier one, takes precedence.
  Status closed = out->close();
  if (!copied) return copied;
  return closed;
}

}  // namespace krv::setup
