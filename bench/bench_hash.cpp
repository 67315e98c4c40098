// Scans one file set with the client's package scan, for scripts/bench-hash.sh.
//
//   krv-bench-hash GAME_DIR DIGEST_LIST
//   krv-bench-hash --cache DATA_DIR [--full] GAME_DIR DIGEST_LIST
//
// DIGEST_LIST is the output of `openssl dgst -sha256 -r` run inside GAME_DIR
// ("<hex> *<relative path>" per line). Every listed file becomes one file
// of a package, which is scanned once; the scan must find every file right,
// so the run also proves that both tools computed the same digests.
//
// With --cache the scan is the App's: through the scan cache kept in
// DATA_DIR, on one thread per core, printing how many files it hashed;
// --full is the full check, which hashes every file. It also prints the
// scan's own wall time ("scan ms"), from the loading of the cache to its
// update: the time a refresh of the running client waits for it, without
// the start of this process.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/verify/scan.h"
#include "core/verify/work_pool.h"
#include "platform/fs.h"

namespace {

krv::Package packageFromList(std::string_view list) {
  krv::Package pkg;
  pkg.ID = "bench";
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    std::size_t star = line.find(" *");
    if (star == std::string_view::npos) continue;
    pkg.Files.push_back({std::string(line.substr(star + 2)), std::string(line.substr(0, star)), 0});
  }
  return pkg;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir;
  bool full = false;
  int at = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--cache") {
    dataDir = argv[2];
    at = 3;
    if (argc > at && std::string_view(argv[at]) == "--full") {
      full = true;
      ++at;
    }
  }
  if (argc - at != 2) {
    std::fprintf(stderr,
                 "usage: krv-bench-hash [--cache DATA_DIR [--full]] GAME_DIR DIGEST_LIST\n");
    return 2;
  }
  const std::string gameDir = argv[at];
  auto list = krv::fs::readFile(argv[at + 1]);
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().text().c_str());
    return 1;
  }
  krv::Package pkg = packageFromList(*list);
  krv::ScanResult r;
  if (dataDir.empty()) {
    r = krv::scanPackage(*krv::realEnv(), gameDir, pkg);
  } else {
    const auto start = std::chrono::steady_clock::now();
    krv::WorkPool pool(krv::scanThreads());
    krv::ScanStats stats;
    r = krv::scanGameFolder(*krv::realEnv(), dataDir, gameDir, {{&pkg, nullptr}}, pool, full,
                            &stats)
            .front();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("hashed %lld of %lld files\nscan ms %.3f\n", static_cast<long long>(stats.hashed),
                static_cast<long long>(stats.files), took.count());
  }
  std::printf("status %s, present %lld of %lld, invalid %zu\n", r.Status.c_str(),
              static_cast<long long>(r.Present), static_cast<long long>(r.Total), r.Invalid.size());
  return r.Status == "ok" && r.Total > 0 ? 0 : 1;
}
