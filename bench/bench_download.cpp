// Downloads with the client's core, for scripts/bench-download.sh.
//
//   krv-bench-download URL SHA256 DATA_DIR [PAUSE_MS]
//   krv-bench-download --files FOLDER_URL LIST DATA_DIR [WORKERS]
//
// The first form downloads one archive through App::download exactly as a
// download job would (streamed, hashed on the way, proven, moved into the
// store); with PAUSE_MS its retries wait that long instead of 1, 4 and 10 s.
// Any archive, part file or resume record left by an earlier run is removed
// first, so every run transfers the whole body.
//
// The second form downloads a files-source package whose files LIST names,
// one "SHA256 SIZE PATH" line each, from FOLDER_URL into a fresh store under
// DATA_DIR, WORKERS files at a time (default 4; 1 is the sequential path).
// A stand-in game folder is made under DATA_DIR. Prints the job's last message.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/app/app.h"
#include "core/transfer/download.h"
#include "core/transfer/resume.h"
#include "platform/fs.h"

namespace {

int report(const krv::App& app, const krv::Status& done) {
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", app.Job.Message.c_str());
  return 0;
}

int archive(int argc, char** argv) {
  krv::App app(argv[3]);
  krv::Package pkg;
  pkg.ID = "bench";
  pkg.Version = "1";
  pkg.Source = "zip";
  pkg.InstallMode = "copy";
  pkg.URL = argv[1];
  pkg.ArchiveSHA256 = argv[2];
  const std::string path = app.downloadPath(pkg);
  (void)krv::fs::removeFile(path);
  (void)krv::fs::removeFile(krv::archivePartPath(path));
  (void)krv::fs::removeFile(krv::resumeRecordPath(path));
  krv::DownloadLimits limits;
  if (argc == 5) {
    const krv::milliseconds pause(std::atoll(argv[4]));
    limits.retry.pauses = {pause, pause, pause};
  }
  return report(app, krv::downloadArchive(app, krv::Context::background(), pkg, limits));
}

int files(int argc, char** argv) {
  const std::string data = argv[4];
  auto list = krv::fs::readFile(argv[3]);
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().text().c_str());
    return 1;
  }
  krv::Package pkg;
  pkg.ID = "bench-files";
  pkg.Version = "1";
  pkg.Source = "files";
  pkg.InstallMode = "manual";
  pkg.URL = argv[2];
  std::istringstream in(*list);
  std::string digest, rel;
  long long size = 0;
  while (in >> digest >> size >> rel) pkg.Files.push_back({rel, digest, size});

  const std::string game = krv::fs::join({data, "game"});
  if (!krv::fs::makeDirs(game, 0755) ||
      !krv::fs::writeFile(krv::fs::join({game, "AMS2AVX.exe"}), "bench", 0644)) {
    std::fprintf(stderr, "cannot make the stand-in game folder in %s\n", data.c_str());
    return 1;
  }
  krv::App app(data);
  app.Config.AMS2Path = game;
  (void)krv::fs::removeAll(app.downloadDir(pkg));
  krv::DownloadLimits limits;
  if (argc == 6) limits.parallelFiles = std::atoi(argv[5]);
  return report(app, krv::downloadFileSet(app, krv::Context::background(), pkg, limits));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && argc <= 6 && std::string(argv[1]) == "--files") return files(argc, argv);
  if (argc == 4 || argc == 5) return archive(argc, argv);
  std::fprintf(stderr,
               "usage: krv-bench-download URL SHA256 DATA_DIR [PAUSE_MS]\n"
               "       krv-bench-download --files FOLDER_URL LIST DATA_DIR [WORKERS]\n");
  return 2;
}
