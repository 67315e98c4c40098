// Updates of an archive package with the client's core, for
// scripts/bench-delta.sh.
//
//   krv-bench-delta LIST URL SHA256 SIZE GAME_DIR DATA_DIR [--whole]
//
// LIST names the package's files (version 2), one "SHA256 SIZE PATH" line
// each; URL is its archive, with that SHA-256 and SIZE. The game folder
// holds an earlier version. The package is scanned against the game folder
// as a refresh would scan it, then downloaded through downloadArchive
// exactly as a download job does: by ranges, since the game folder holds
// most of its files. With --whole it is not scanned, so the whole archive
// comes, as it did before updates by ranges. Whatever an earlier run left
// in DATA_DIR's store is removed first.
//
// Prints "scan_s=S download_s=D" (wall seconds of each step) and the job's
// last message on a second line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/app/app.h"
#include "core/transfer/download.h"
#include "core/transfer/resume.h"
#include "platform/fs.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 8 && std::string(argv[7]) == "--whole")) {
    std::fprintf(stderr,
                 "usage: krv-bench-delta LIST URL SHA256 SIZE GAME_DIR DATA_DIR [--whole]\n");
    return 2;
  }
  auto list = krv::fs::readFile(argv[1]);
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().text().c_str());
    return 1;
  }
  krv::Package pkg;
  pkg.ID = "bench-delta";
  pkg.Name = "Bench";
  pkg.Version = "2";
  pkg.Source = "zip";
  pkg.InstallMode = "copy";
  pkg.URL = argv[2];
  pkg.ArchiveSHA256 = argv[3];
  pkg.Size = std::atoll(argv[4]);
  std::istringstream in(*list);
  std::string digest, rel;
  long long size = 0;
  while (in >> digest >> size >> rel) pkg.Files.push_back({rel, digest, size});

  krv::App app(argv[6]);
  app.Config.AMS2Path = argv[5];
  auto manifest = std::make_shared<krv::Manifest>();
  manifest->Championships.push_back({"bench", "Bench", "", "", std::nullopt, std::nullopt, {pkg}});
  app.Manifest = manifest;
  const std::string archive = app.downloadPath(pkg);
  (void)krv::fs::removeFile(archive);
  (void)krv::fs::removeFile(krv::archivePartPath(archive));
  (void)krv::fs::removeFile(krv::resumeRecordPath(archive));
  (void)krv::fs::removeAll(app.downloadDir(pkg));

  auto start = std::chrono::steady_clock::now();
  if (argc == 7) app.scanAll();
  const double scanned = secondsSince(start);
  start = std::chrono::steady_clock::now();
  auto done = krv::downloadArchive(app, krv::Context::background(), pkg, krv::DownloadLimits{});
  const double downloaded = secondsSince(start);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text().c_str());
    return 1;
  }
  std::printf("scan_s=%.3f download_s=%.3f\n%s\n", scanned, downloaded, app.Job.Message.c_str());
  return 0;
}
