#include <windows.h>

#include <new>
#include <optional>
#include <vector>

#include "gzip_reader.h"
#include "payload.h"
#include "platform/sha256.h"
#include "platform/win32_text.h"
#include "win_files.h"

namespace krv::setup {
namespace {

// Copies the whole decompressed stream into the file and the hash.
Status pump(GzipReader& gz, WinFile& out, Sha256& hash) {
  std::vector<std::uint8_t> buf(1 << 16);
  for (;;) {
    auto n = gz.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto st = out.writeAll(buf.data(), *n); !st) return st;
    hash.update(buf.data(), *n);
  }
}

}  // namespace

Result<std::span<const std::uint8_t>> embeddedPayload() {
  const std::wstring name = win::wide(kPayloadName);
  HRSRC res = FindResourceW(nullptr, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!res) return fail(winError("open", kPayloadName, GetLastError()));
  HGLOBAL loaded = LoadResource(nullptr, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return fail(winError("open", kPayloadName, GetLastError()));
  return std::span(static_cast<const std::uint8_t*>(data), SizeofResource(nullptr, res));
}

Status decodePayload(const std::string& dst) {
  auto gz = embeddedPayload();
  if (!gz) return fail(gz.error());
  return decodePayloadFrom(*gz, kPayloadDigest, dst);
}

Status decodePayloadFrom(std::span<const std::uint8_t> gzBytes, std::string_view digest,
                         const std::string& dst) {
  auto gz = GzipReader::open(gzBytes);
  if (!gz) return fail(gz.error());
  // The hasher throws only when the system's SHA-256 provider cannot be
  // had; the installation then fails as on any other error, before the
  // destination exists.
  std::optional<Sha256> hash;
  try {
    hash.emplace();
  } catch (const std::bad_alloc&) {
    return fail("SHA-256 start failed");
  }
  auto out = WinFile::createNew(dst);
  if (!out) return fail(out.error());
  Status copied = pump(*gz, *out, *hash);
  Status closed = out->close();
  if (!copied || !closed) {
    DeleteFileW(win::wide(dst).c_str());
    return !copied ? copied : closed;
  }
  if (hash->hexDigest() != digest) {
    DeleteFileW(win::wide(dst).c_str());
    return fail("installation package checksum mismatch");
  }
  return {};
}

}  // namespace krv::setup
