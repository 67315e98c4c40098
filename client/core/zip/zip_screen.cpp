/*
 * Checks an archive's listing against fixed limits, finds the entries that a manifest names, and
 * copies their data while hashing it. screenArchive builds the index that listedEntry searches,
 * and both form keys with pathKey, so the two sides must keep using the same function. copyProven
 * then takes a reader opened for the entry found and compares the bytes that came with the
 * manifest's digest.
 */
#include "core/zip/zip_screen.h"

#include <algorithm>
#include <vector>

#include "core/format/paths.h"

namespace krv {

Result<EntryIndex> screenArchive(const zip::Archive& archive) {
  const auto& entries = archive.entries();
  if (entries.size() > kMaxArchiveEntries) return fail("Too many files in archive");
  EntryIndex byKey;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    if (e.isDir) continue;
    if (e.isSymlink) return fail("ZIP contains a symlink");
    if (auto rel = safeRel(e.name); !rel) return fail(rel.error());
    if (!byKey.emplace(pathKey(e.name), i).second) return fail("Duplicate file in ZIP: " + e.name);
    total += e.size;
    if (total > kMaxArchiveData) return fail("ZIP exceeds the extracted data limit");
  }
  return byKey;
}

Result<std::size_t> listedEntry(const zip::Archive& archive, const EntryIndex& entries,
                                const FileSpec& file) {
  auto found = entries.find(pathKey(file.Path));
  if (found == entries.end()) return fail("File missing from ZIP: " + file.Path);
  const zip::Entry& entry = archive.entries()[found->second];
  // A listed size of 0 or less is not compared; the digest check in copyProven still applies.
  if (file.Size > 0 && static_cast<std::uint64_t>(file.Size) != entry.size) {
    return fail("File size mismatch: " + file.Path);
  }
  if (entry.size > kMaxArchiveFile) return fail("File is too large: " + file.Path);
  return found->second;
}

Status copyProven(zip::EntryReader& reader, const zip::Entry& entry, Env::File& out,
                  const FileSpec& file, bool* writeFailed, const Context* cancel) {
  std::vector<char> buf(256 * 1024);
  Sha256 hash;
  // For 10 declared bytes the limit is 11, so the loop asks once more after the tenth. For a
  // stored entry, that read is the one that runs the reader's CRC-32 check.
  const std::uint64_t limit = entry.size + 1;
  std::uint64_t copied = 0;
  while (copied < limit) {
    if (cancel) {
      if (auto c = cancel->check(); !c) return c;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - copied));
    auto n = reader.read(buf.data(), want);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hash.update(buf.data(), *n);
    // Data is written before the digest is known, so after a failure out may hold unproven bytes.
    if (auto w = out.write(buf.data(), *n); !w) {
      if (writeFailed) *writeFailed = true;
      return w;
    }
    copied += *n;
  }
  if (copied != entry.size || !sameDigest(hash.hexDigest(), file.SHA256)) {
    return fail("File " + file.Path + " failed SHA-256 verification");
  }
  return ok();
}

}  // namespace krv
