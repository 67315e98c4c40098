#include "core/part_file.h"

namespace krv {

Result<PartFile> PartFile::create(const std::string& dir) {
  auto temp = fs::createTemp(dir, "krv-*.part");
  if (!temp) return std::unexpected(temp.error());
  return PartFile(std::move(temp->file), std::move(temp->path));
}

PartFile::PartFile(PartFile&& o) noexcept : file_(std::move(o.file_)), path_(std::move(o.path_)) {
  o.path_.clear();
}

PartFile::~PartFile() { discard(); }

void PartFile::discard() {
  // Closed first: Windows does not delete a file that is still open.
  file_ = fs::File();
  if (!path_.empty()) (void)fs::removeFile(path_);
  path_.clear();
}

}  // namespace krv
