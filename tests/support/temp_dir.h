// A fresh folder for one test, removed afterwards.
#pragma once

#include <string>

namespace krv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const;
  // Writes a file (creating parent folders) and gives its path.
  std::string write(const std::string& rel, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file; fails the test when it cannot be read.
std::string readAll(const std::string& path);
bool exists(const std::string& path);

}  // namespace krv::test
