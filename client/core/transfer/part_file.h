// A partial download: a new "krv-*.krv-part" file (kPartSuffix) in the
// folder of its final place. It is closed and deleted when dropped, unless it has been moved
// into place (keep()), so no way out of a download leaves it behind.
#pragma once

#include <string>

#include "base/error.h"
#include "core/app/env.h"

namespace krv {

class PartFile {
 public:
  static Result<PartFile> create(Env& env, const std::string& dir);

  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  Env::File& file() { return *file_; }
  const std::string& path() const { return path_; }
  // Closes the file, reporting a failure (a close may be the first to see a
  // full disk); the name is still deleted when dropped.
  Status close() { return file_->close(); }
  // Flushes and closes the file: its bytes are on disk before it is moved.
  Status finish();
  // Moves the finished file onto place, replacing what is there, and makes
  // the rename durable; nothing is left to delete afterwards. A failed
  // rename leaves the file to be deleted when dropped.
  Status moveTo(const std::string& place);
  // Deletes the file now (closing it first).
  void discard();
  // The file was renamed into place: nothing remains to delete.
  void keep() { path_.clear(); }

 private:
  PartFile(Env& env, Env::FilePtr file, std::string path)
      : env_(&env), file_(std::move(file)), path_(std::move(path)) {}
  Env* env_;
  Env::FilePtr file_;
  std::string path_;
};

}  // namespace krv
