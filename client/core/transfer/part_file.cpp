/*
 * Ties a temporary file's life to path_: while that is non-empty, destruction closes and deletes
 * the file.
 */
#include "core/transfer/part_file.h"

#include "core/format/paths.h"
#include "platform/fs.h"

namespace krv {

Result<PartFile> PartFile::create(Env& env, const std::string& dir) {
  auto temp = env.createTemp(dir, std::string("krv-*") + kPartSuffix);
  if (!temp) return std::unexpected(temp.error());
  return PartFile(env, std::move(temp->file), std::move(temp->path));
}

PartFile::PartFile(PartFile&& o) noexcept
    : env_(o.env_), file_(std::move(o.file_)), path_(std::move(o.path_)) {
  // A moved-from string may keep its text, and o's destructor would then delete this file.
  o.path_.clear();
}

PartFile::~PartFile() { discard(); }

Status PartFile::finish() {
  Status flushed = file_->flush();
  // Closes even after a failed flush, whose error then takes precedence.
  if (Status closed = file_->close(); flushed && !closed) return closed;
  return flushed;
}

Status PartFile::moveTo(const std::string& place) {
  (void)env_->removeFile(place);
  if (auto moved = env_->rename(path_, place); !moved) return moved;
  keep();
  return env_->syncDir(fs::dirName(place));
}

void PartFile::discard() {
  // Closed first: Windows does not delete a file that is still open.
  file_.reset();
  // An empty path_ means moved or already discarded, so repeated calls delete nothing.
  if (!path_.empty()) (void)env_->removeFile(path_);
  path_.clear();
}

}  // namespace krv
