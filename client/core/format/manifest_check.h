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
};

struct ManifestCheck {
  std::vector<Finding> findings;
  std::size_t errors() const;
  std::size_t warnings() const;
};

// A document within this much of the read limit is near it.
inline constexpr std::size_t kManifestNearLimit = 2'097'152 - 2'097'152 / 10;

// Checks the document's bytes; `year` is the calendar year that decides
// which championships drivers see.
ManifestCheck checkManifest(std::string_view bytes, int year);

}  // namespace krv
