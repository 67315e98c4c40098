/*
 * Sets up a temporary game folder and data folder with an App over them, and reads both back after
 * an install. Tests publish a manifest, place archives where the App looks for downloads, and then
 * compare the folder contents or search for leftovers. The App can be replaced while the folders
 * stay, which shows what a new one makes of the state on disk.
 */
#include "support/install_fixture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/jobs/start.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/zip_builder.h"

namespace krv::test {

InstallFixture::InstallFixture(std::shared_ptr<Env> env) {
  tmp_.write("game/AMS2.exe", "MZ");
  EXPECT_TRUE(fs::makeDirs(dataDir(), 0700));
  app_ = std::make_unique<App>(dataDir(), std::move(env));
  app_->Config.AMS2Path = gameDir();
}

// The old App is destroyed before the new one is made, so the two never use the data folder at
// once. The manifest and game path are carried over by hand. The new App comes from newApp,
// whereas reopen calls the constructor directly.
void InstallFixture::restart(std::shared_ptr<Env> env) {
  std::shared_ptr<const Manifest> manifest = app_->Manifest;
  app_.reset();
  app_ = newApp(dataDir(), std::move(env));
  app_->Config.AMS2Path = gameDir();
  app_->Manifest = manifest;
}

void InstallFixture::reopen(std::shared_ptr<Env> env) {
  std::shared_ptr<const Manifest> manifest = app_->Manifest;
  app_.reset();
  app_ = std::make_unique<App>(dataDir(), std::move(env));
  app_->Config.AMS2Path = gameDir();
  app_->Manifest = manifest;
}

// Replaces the whole manifest, so packages published earlier are no longer listed. A new object is
// swapped in under the lock, and holders of the old pointer keep an unchanged manifest.
void InstallFixture::publish(const std::vector<Package>& packages) {
  auto m = std::make_shared<Manifest>();
  m->Format = 1;
  m->Championships.push_back(
      {"krv-2026", "KRV 2026", "", "", std::nullopt, std::nullopt, packages});
  std::unique_lock lock(app_->mu);
  app_->Manifest = m;
}

// Writes the hash into the caller's pkg, so call this before publish, which copies the packages.
void InstallFixture::storeArchive(Package& pkg, const std::string& bytes) {
  pkg.ArchiveSHA256 = sha256Hex(bytes);
  const std::string path = app_->downloadPath(pkg);
  EXPECT_TRUE(fs::makeDirs(fs::dirName(path), 0700));
  EXPECT_TRUE(fs::writeFile(path, bytes, 0600));
}

Package InstallFixture::publishArchive(const std::map<std::string, std::string>& files) {
  Package p;
  p.ID = "krv-skins";
  p.Name = "KRV skins";
  p.Version = "1.0";
  p.InstallMode = "copy";
  p.URL = "https://example.test/krv-skins.zip";
  ZipBuilder zip;
  for (const auto& [path, content] : files) {
    p.Files.push_back(spec(path, content));
    zip.file(path, content);
  }
  storeArchive(p, zip.build());
  publish({p});
  return p;
}

// A missing file and an empty one both give an empty string; gameTree tells them apart.
std::string InstallFixture::game(const std::string& rel) const {
  auto r = fs::readFile(fs::join({gameDir(), rel}));
  return r ? *r : std::string();
}

void InstallFixture::putGame(const std::string& rel, const std::string& content) const {
  tmp_.write("game/" + rel, content);
}

namespace {

void walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>& out) {
  auto names = fs::listDir(rel.empty() ? root : fs::join({root, rel}));
  if (!names) return;
  for (const auto& name : *names) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    auto info = fs::lstat(fs::join({root, child}));
    if (info && info->isDir) {
      // Folders get a trailing "/", so an empty folder shows up too: a file b.txt in folder a
      // gives "a/" and "a/b.txt".
      out[child + "/"] = "";
      walk(root, child, out);
    } else {
      auto content = fs::readFile(fs::join({root, child}));
      out[child] = content ? *content : "<unreadable>";
    }
  }
}

}  // namespace

std::map<std::string, std::string> InstallFixture::gameTree() const {
  std::map<std::string, std::string> out;
  walk(gameDir(), "", out);
  return out;
}

std::vector<std::string> InstallFixture::leftovers() const {
  std::vector<std::string> found;
  // The game folder is searched at every depth, the data folder only at its top level.
  for (const auto& [path, content] : gameTree()) {
    if (path.ends_with(".krv-staging")) found.push_back("game/" + path);
  }
  auto names = fs::listDir(dataDir());
  if (names) {
    for (const auto& name : *names) {
      if (name.starts_with("stage-") || name.starts_with("install-journal") ||
          name.ends_with(".tmp")) {
        found.push_back("data/" + name);
      }
    }
  }
  return found;
}

int InstallFixture::countInData(const std::string& prefix) const {
  auto names = fs::listDir(dataDir());
  int n = 0;
  if (names) {
    for (const auto& name : *names) n += name.starts_with(prefix) ? 1 : 0;
  }
  return n;
}

std::string sha256Hex(const std::string& bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hexDigest();
}

// Without withSize the size is given as 0, while the hash still belongs to the content.
FileSpec spec(const std::string& path, const std::string& content, bool withSize) {
  return {path, sha256Hex(content), withSize ? static_cast<std::int64_t>(content.size()) : 0};
}

}  // namespace krv::test
