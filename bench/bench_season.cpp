// A season of weekly versions with the client's core, for the retention
// benchmark (scripts/bench-season.sh).
//
//   krv-bench-season WORK_DIR [VERSIONS FILES FILE_KIB CHANGED]
//
// Defaults: 30 versions of a pack of 200 files of 1 MiB (200 MiB), each
// version changing 20 files. Version 1 replaces a file of the driver's own.
// Each version's archive is put into the download store (what a finished
// download leaves there) and installed; the retention rules run after each
// install as in the client. Then prints the data folder's size against the
// pack's, and REMOVEs the package and compares the game folder with what
// it held before the first install. Flushes are off: sizes do not depend
// on them.
#include <cstdio>
#include <map>
#include <string>

#include "core/app/app.h"
#include "core/install/install_history.h"
#include "core/install/retention.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/zip_builder.h"

namespace {

using Tree = std::map<std::string, std::string>;

std::string bytes(std::uint64_t seed, std::size_t n) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

std::string hex(const std::string& data) {
  krv::Sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

void walk(const std::string& root, const std::string& rel, Tree& out) {
  auto names = krv::fs::listDir(rel.empty() ? root : krv::fs::join({root, rel}));
  if (!names) return;
  for (const auto& name : *names) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    auto info = krv::fs::lstat(krv::fs::join({root, child}));
    if (info && info->isDir) {
      out[child + "/"] = "";
      walk(root, child, out);
    } else {
      auto content = krv::fs::readFile(krv::fs::join({root, child}));
      out[child] = content ? hex(*content) : "?";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: %s WORK_DIR [VERSIONS FILES FILE_KIB CHANGED]\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  const int versions = argc == 6 ? std::atoi(argv[2]) : 30;
  const int files = argc == 6 ? std::atoi(argv[3]) : 200;
  const std::size_t fileSize = (argc == 6 ? std::stoul(argv[4]) : 1024) * 1024;
  const int changed = argc == 6 ? std::atoi(argv[5]) : 20;
  const std::string data = krv::fs::join({work, "data"});
  const std::string game = krv::fs::join({work, "game"});
  if (!krv::fs::makeDirs(data, 0700) || !krv::fs::makeDirs(game, 0755) ||
      !krv::fs::writeFile(krv::fs::join({game, "AMS2.exe"}), "MZ", 0644)) {
    std::fprintf(stderr, "cannot prepare %s\n", work.c_str());
    return 1;
  }
  auto rel = [](int i) {
    return i == 0 ? std::string("UserData/krv/driver-setup.xml")
                  : "Vehicles/Textures/CustomLiveries/krv/car" + std::to_string(i) + ".dds";
  };
  if (!krv::fs::makeDirs(krv::fs::join({game, "UserData", "krv"}), 0755) ||
      !krv::fs::writeFile(krv::fs::join({game, rel(0)}), "the driver's own setup", 0644)) {
    return 1;
  }
  Tree before;
  walk(game, "", before);

  krv::App app(data, krv::newRealEnv({.flush = false}));
  app.Config.AMS2Path = game;
  std::vector<int> generation(static_cast<std::size_t>(files), 0);
  for (int v = 1; v <= versions; ++v) {
    if (v > 1) {
      for (int k = 0; k < changed; ++k) {
        const int i = 1 + ((v - 2) * changed + k) % (files - 1);
        generation[static_cast<std::size_t>(i)] = v;
      }
    }
    krv::Package p;
    p.ID = "season-pack";
    p.Name = "Season pack";
    p.Version = "2026." + std::to_string(v);
    p.InstallMode = "copy";
    p.URL = "https://example.test/season-pack.zip";
    krv::test::ZipBuilder zip;
    for (int i = 0; i < files; ++i) {
      const std::string content = bytes(
          static_cast<std::uint64_t>(i) * 1000 + generation[static_cast<std::size_t>(i)], fileSize);
      p.Files.push_back({rel(i), hex(content), static_cast<std::int64_t>(content.size())});
      zip.file(rel(i), content, 0);
    }
    const std::string archive = zip.build();
    p.ArchiveSHA256 = hex(archive);
    if (!krv::fs::makeDirs(krv::fs::dirName(app.downloadPath(p)), 0700) ||
        !krv::fs::writeFile(app.downloadPath(p), archive, 0600)) {
      return 1;
    }
    auto manifest = std::make_shared<krv::Manifest>();
    manifest->Championships.push_back({"s", "Season", "", "", std::nullopt, std::nullopt, {p}});
    app.Manifest = manifest;
    if (auto done = app.install(krv::Context::background(), p); !done) {
      std::fprintf(stderr, "version %d: %s\n", v, done.error().text().c_str());
      return 1;
    }
  }
  const double pack = static_cast<double>(files) * static_cast<double>(fileSize);
  const double folder = static_cast<double>(krv::folderSize(app.env(), data));
  app.measureStorage();
  std::printf(
      "after %d versions: data folder %.1f MiB (downloads %.1f MiB, backups %.1f MiB), "
      "pack %.1f MiB\n",
      versions, folder / 1048576, static_cast<double>(app.Storage.Downloads) / 1048576,
      static_cast<double>(app.Storage.Backups) / 1048576, pack / 1048576);
  const double ratio = folder / pack;
  std::printf("data folder / pack: %.2f (goal: at most 2) %s\n", ratio,
              ratio <= 2 ? "met" : "NOT MET");

  if (auto removed = app.removePackage(krv::Context::background(), "season-pack", false);
      !removed) {
    std::fprintf(stderr, "REMOVE: %s\n", removed.error().text().c_str());
    return 1;
  }
  Tree after;
  walk(game, "", after);
  const bool same = after == before;
  std::printf(
      "REMOVE: game folder byte-identical to before the first install, the driver's own "
      "file included: %s (goal: yes)\n",
      same ? "yes" : "NO");
  return ratio <= 2 && same ? 0 : 1;
}
