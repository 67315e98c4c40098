// The structural rules of a manifest as a walk that reports every failure
// with the record and the key at fault. validateManifest (manifest_json.h)
// is the first failure of this walk, so the client and the administrators'
// check apply one set of rules in one order.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "core/format/manifest.h"

namespace krv {

struct RuleFailure {
  Error error;
  // The record at fault: indices into the lists (-1 where the record is
  // not below that list), and the key of the value at fault within it
  // ("" for the record as a whole).
  int championship = -1;
  int package = -1;
  int file = -1;
  std::string_view key;
};

// Applies every rule in the order that validateManifest applies them and
// hands each failure to `report`, going on after it.
void visitManifestRules(const Manifest& m, const std::function<void(RuleFailure)>& report);

}  // namespace krv
