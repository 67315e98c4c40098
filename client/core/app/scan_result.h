// The outcome of checking one package against the game folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace krv {

struct ScanResult {
  // "ok", "missing", "outdated" or "unknown"; "conflict" when another
  // package of the championship lists one of its paths with another digest
  // (Conflict then names them).
  std::string Status;
  std::int64_t Present = 0;
  std::int64_t Total = 0;
  std::vector<std::string> Invalid;  // manifest paths of files that are not right
  // For each listed file, in listed order: whether the game folder holds its
  // listed version (or its linked update's). Empty when the game folder was
  // not usable.
  std::vector<bool> Current;
  // fileListKey of the file list that was scanned.
  std::string ListKey;
  std::string Conflict{};

  bool operator==(const ScanResult&) const = default;
};

using ScanMap = std::map<std::string, ScanResult>;

}  // namespace krv
