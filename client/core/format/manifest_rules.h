// The structural rules of a manifest as a walk that reports every failure
// with the record and the key at fault. validateManifest (manifest_json.h)
// is the first failure of this walk, so the client and the administrators'
// check apply one set of rules in one order.
#pragma once

#include <cstddef>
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
  // Tells the rules apart: the same number for every failure of one rule.
  int rule = 0;
};

struct RuleWalkOptions {
  // Ends the walk at the first failure: the client's way, which builds one
  // message and never looks further.
  bool firstOnly = false;
  // Ids and paths longer than this many bytes are shortened in the messages
  // of every failure after the first (the first is the client's message as
  // it stands), so that a report of many failures stays small whatever the
  // lengths in the document.
  std::size_t shownLength = static_cast<std::size_t>(-1);
};

// Applies every rule in the order that validateManifest applies them and
// hands each failure to `report`, going on after it unless told otherwise.
void visitManifestRules(const Manifest& m, const std::function<void(RuleFailure)>& report,
                        const RuleWalkOptions& options = {});

}  // namespace krv
