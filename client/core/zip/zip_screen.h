// The rules every archive from the network passes before any of its entries
// is used, shared by the archive install and the update by ranges: bounds
// on the entry count and the declared sizes, no symbolic links, only names
// that safeRel accepts, no two names with one path key; and the copy of one
// entry's data, proven on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "core/app/env.h"
#include "core/format/manifest.h"
#include "core/zip/zip_reader.h"
#include "platform/sha256.h"

namespace krv {

inline constexpr std::size_t kMaxArchiveEntries = 25'000;
inline constexpr std::uint64_t kMaxArchiveData = 25'769'803'776ULL;  // 24 GiB over all entries
inline constexpr std::uint64_t kMaxArchiveFile = 12'884'901'888ULL;  // 12 GiB for one file

// Path key to the index of the file entry (directories left out).
using EntryIndex = std::map<std::string, std::size_t>;

// Screens every entry: "Too many files in archive", "ZIP contains a
// symlink", the safeRel text, "Duplicate file in ZIP: %s", "ZIP exceeds
// the extracted data limit".
Result<EntryIndex> screenArchive(const zip::Archive& archive);

// The entry of a listed file whose path safeRel has accepted: "File
// missing from ZIP: %s", "File size mismatch: %s" (a listed size other
// than the declared one), "File is too large: %s", naming the file's path
// as the manifest writes it.
Result<std::size_t> listedEntry(const zip::Archive& archive, const EntryIndex& entries,
                                const FileSpec& file);

// Copies the entry's data into out, at most its declared size and one
// byte, hashing on the way, and proves it: "File %s failed SHA-256
// verification" (the file's manifest path) unless exactly the declared size
// came and its digest is the file's. Read and write failures come back
// unchanged, and writeFailed (when given) tells a failed write from the
// rest; out is left open. A cancel of the context (when given) ends the
// copy with its error before the next piece.
Status copyProven(zip::EntryReader& reader, const zip::Entry& entry, Env::File& out,
                  const FileSpec& file, bool* writeFailed = nullptr,
                  const Context* cancel = nullptr);

}  // namespace krv
