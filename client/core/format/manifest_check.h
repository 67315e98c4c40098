// The administrators' check of a whole manifest before it is published:
// every rule the client applies, each failure with its place (the JSON path,
// the line and the column, the value), and warnings about what the client
// accepts but drivers will suffer from.
//
// The check reads the document as the client does (the same read limit,
// the same key matching, the same messages) but goes on after each
// problem. Whatever the client refuses is an error here, and the first
// error is the client's own message: checkManifest falls back on the
// client's verdict when its own walk found nothing to say.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

enum class Severity { Error, Warning };

struct Finding {
  Severity severity = Severity::Error;
  // "championships[1].packages[3].files[12].sha256"; "" for the document.
  std::string path;
  int line = 1;
  int column = 1;
  // The value at that place as written ("\"skin\"", "12"); "" when the
  // key is absent or the finding is about a whole record.
  std::string value;
  // For an error, the message a driver's client gives.
  std::string message;
  // Above 0, the finding stands for this many more of one rule that the
  // report leaves out ("... and N more like it"), placed at the first of them.
  std::size_t more = 0;
};

struct ManifestCheck {
  std::vector<Finding> findings;
  // Counted with the findings that the report leaves out.
  std::size_t errors() const;
  std::size_t warnings() const;
};

// Findings of one rule (the same severity at the same key of the same kind
// of record) that a report lists; the rest are counted in one finding.
inline constexpr std::size_t kFindingsPerRule = 20;
// Values, ids and paths longer than this are shortened in the report, the
// client's own message for the first error aside.
inline constexpr std::size_t kShownLength = 120;

// A document within this much of the read limit is near it.
inline constexpr std::size_t kManifestNearLimit = 2'097'152 - 2'097'152 / 10;

// Checks the document's bytes; `year` is the calendar year that decides
// which championships drivers see.
ManifestCheck checkManifest(std::string_view bytes, int year);

}  // namespace krv
