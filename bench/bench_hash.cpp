// Scans one file set with the client's package scan, for scripts/bench-hash.sh.
//
//   krv-bench-hash GAME_DIR DIGEST_LIST
//
// DIGEST_LIST is the output of `openssl dgst -sha256 -r` run inside GAME_DIR
// ("<hex> *<relative path>" per line). Every listed file becomes one file
// of a package, which is scanned once; the scan must find every file right,
// so the run also proves that both tools computed the same digests.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/scan.h"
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: krv-bench-hash GAME_DIR DIGEST_LIST\n");
    return 2;
  }
  auto list = krv::fs::readFile(argv[2]);
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().text().c_str());
    return 1;
  }
  krv::Package pkg = packageFromList(*list);
  krv::ScanResult r = krv::scanPackage(*krv::realEnv(), argv[1], pkg);
  std::printf("status %s, present %lld of %lld, invalid %zu\n", r.Status.c_str(),
              static_cast<long long>(r.Present), static_cast<long long>(r.Total), r.Invalid.size());
  return r.Status == "ok" && r.Total > 0 ? 0 : 1;
}
