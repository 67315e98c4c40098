// Installs one archive package with the client's core, for the install
// benchmark (scripts/bench-install.sh).
//
//   krv-bench-install DATA_DIR GAME_DIR PACKAGE_JSON [--no-flush]
//
// PACKAGE_JSON is a package description as the descriptor tool writes it;
// the archive must already lie at its place in DATA_DIR's download store.
// --no-flush leaves out every flush (fsync) to measure what they cost.
// Prints the install's wall time in milliseconds.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/app/app.h"
#include "core/format/manifest_json.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  const bool flush = !(argc == 5 && std::string(argv[4]) == "--no-flush");
  if (argc != 4 && flush) {
    std::fprintf(stderr, "usage: %s DATA_DIR GAME_DIR PACKAGE_JSON [--no-flush]\n", argv[0]);
    return 2;
  }
  auto desc = krv::fs::readFile(argv[3]);
  if (!desc) {
    std::fprintf(stderr, "%s\n", desc.error().text().c_str());
    return 1;
  }
  std::string doc =
      R"({"format": 1, "client": {}, "championships": [{"id": "bench", "name": "Bench", "packages": [)" +
      *desc + "]}]}";
  auto manifest = krv::parseManifest(doc);
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().text().c_str());
    return 1;
  }
  krv::App app(argv[1], krv::newRealEnv({.flush = flush}));
  app.Config.AMS2Path = argv[2];
  auto shared = std::make_shared<const krv::Manifest>(std::move(*manifest));
  app.Manifest = shared;
  const krv::Package& pkg = shared->Championships[0].Packages[0];

  auto start = std::chrono::steady_clock::now();
  auto done = app.install(krv::Context::background(), pkg);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start);
  if (!done) {
    std::fprintf(stderr, "install failed: %s\n", done.error().text().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(ms.count()));
  return 0;
}
