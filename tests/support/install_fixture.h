// A data folder, a game folder holding AMS2.exe, and an App that points at
// them, for download and install tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/format/manifest.h"
#include "support/temp_dir.h"

namespace krv::test {

class InstallFixture {
 public:
  // The App works through env (the real one unless given).
  explicit InstallFixture(std::shared_ptr<Env> env = realEnv());

  std::string dataDir() const { return tmp_ / "data"; }
  std::string gameDir() const { return tmp_ / "game"; }
  App& app() { return *app_; }
  // Drops the App and starts a new one on the same folders with newApp (so
  // with the start-up recovery), through env.
  void restart(std::shared_ptr<Env> env = realEnv());
  // The same without the start-up recovery: another client that was
  // already running.
  void reopen(std::shared_ptr<Env> env = realEnv());

  // Publishes a manifest of one championship holding these packages.
  void publish(const std::vector<Package>& packages);
  // Puts the archive into the download store and sets the package's digest.
  void storeArchive(Package& pkg, const std::string& bytes);
  // The copy package krv-skins 1.0 whose archive holds exactly these files
  // (path to content), all listed, stored and published.
  Package publishArchive(const std::map<std::string, std::string>& files);
  // A game file's content; "" when it does not exist.
  std::string game(const std::string& rel) const;
  void putGame(const std::string& rel, const std::string& content) const;
  // Every file below the game folder, relative path to content.
  std::map<std::string, std::string> gameTree() const;
  // Names directly in the data folder that begin with the prefix.
  int countInData(const std::string& prefix) const;
  // What an install may leave behind only until the next start: staging
  // copies in the game folder, and in the data folder staging folders, the
  // journal and temporary files. Empty when there is none.
  std::vector<std::string> leftovers() const;

 private:
  TempDir tmp_;
  std::unique_ptr<App> app_;
};

std::string sha256Hex(const std::string& bytes);
FileSpec spec(const std::string& path, const std::string& content, bool withSize = true);

}  // namespace krv::test
