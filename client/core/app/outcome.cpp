/*
 * Joins a package's name and version with an ending chosen from the job's counts.
 */
#include "core/app/outcome.h"

#include "base/format.h"

namespace krv {

std::string byteSizeText(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  // The largest unit is tried first: 1536 bytes falls through to "1.5 KB", while 1023 stays "1023
  // bytes".
  if (b >= 1024.0 * 1024 * 1024) return formatText("%.1f GB", b / (1024.0 * 1024 * 1024));
  if (b >= 1024.0 * 1024) return formatText("%.1f MB", b / (1024.0 * 1024));
  if (bytes >= 1024) return formatText("%.1f KB", b / 1024.0);
  return bytes == 1 ? std::string("1 byte")
                    : formatText("%llu bytes", static_cast<unsigned long long>(bytes));
}

std::string downloadedText(const Package& pkg, std::uint64_t bytes, bool fetched) {
  const std::string what = pkg.Name + " " + pkg.Version;
  if (!fetched) return what + " was already downloaded and verified";
  return what + " downloaded: " + byteSizeText(bytes);
}

std::string installedText(const Package& pkg, int written, int backedUp) {
  const std::string what = pkg.Name + " " + pkg.Version + " installed: ";
  // With nothing written, the backup count is not looked at.
  if (written == 0) return what + "every file was already current";
  const std::string files = written == 1 ? "1 file" : formatText("%d files", written);
  // The number of backups is only tested for zero: 15 written and 3 backed up gives "15 files,
  // backups kept".
  if (backedUp == 0) return what + files + " added, nothing to back up";
  return what + files + ", backups kept";
}

}  // namespace krv
