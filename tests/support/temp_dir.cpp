/*
 * Gives each test a folder of its own, with failures reported through GoogleTest instead of
 * exceptions, and small helpers to read and look up files.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"

namespace krv::test {

TempDir::TempDir() {
  auto base = fs::fromPath(std::filesystem::temp_directory_path());
  auto made = fs::makeTempDir(base, "krv-test-*");
  // On failure path_ stays empty, which tells the destructor that there is nothing to remove.
  if (!made) {
    ADD_FAILURE() << made.error().text();
    return;
  }
  path_ = *made;
}

TempDir::~TempDir() {
  // The result is dropped on purpose: a folder that cannot be removed does not fail the test.
  if (!path_.empty()) (void)fs::removeAll(path_);
}

std::string TempDir::operator/(const std::string& name) const { return fs::join({path_, name}); }

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = *this / rel;
  EXPECT_TRUE(fs::makeDirs(fs::dirName(p), 0755));
  auto w = fs::writeFile(p, content, 0644);
  EXPECT_TRUE(w) << (w ? "" : w.error().text());
  return p;
}

std::string readAll(const std::string& path) {
  auto r = fs::readFile(path);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : std::string();
}

bool exists(const std::string& path) { return fs::lstat(path).has_value(); }

}  // namespace krv::test
