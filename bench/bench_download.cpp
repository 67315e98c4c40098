// Downloads one archive with the client's core, for scripts/bench-download.sh.
//
//   krv-bench-download URL SHA256 DATA_DIR
//
// The archive goes through App::download exactly as a download job would
// take it (streamed, hashed on the way, proven, moved into the store). Any
// archive left in the store by an earlier run is removed first, so every
// run transfers the whole body. Prints the job's last message.
#include <cstdio>
#include <string>

#include "core/app.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: krv-bench-download URL SHA256 DATA_DIR\n");
    return 2;
  }
  krv::App app(argv[3]);
  krv::Package pkg;
  pkg.ID = "bench";
  pkg.Version = "1";
  pkg.Source = "zip";
  pkg.InstallMode = "copy";
  pkg.URL = argv[1];
  pkg.ArchiveSHA256 = argv[2];
  (void)krv::fs::removeFile(app.downloadPath(pkg));

  auto done = app.download(krv::Context::background(), pkg);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", app.Job.Message.c_str());
  return 0;
}
