// What checking the league's signed statement adds to a refresh, for
// scripts/bench-signing.sh.
//
//   krv-bench-signing DATA_DIR PLAIN_URL SIGNED_URL [RUNS]
//
// Refreshes the same manifest from an address without a statement (the
// client asks for it and gets a 404) and from one with a valid statement,
// alternating, each in a data folder of its own and with no game folder
// (so the scan after the fetch does nothing). Prints each one's median
// and best time, the ratio and the difference of the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/jobs/snapshot.h"
#include "platform/fs.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR PLAIN_URL SIGNED_URL [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 21;
  struct Side {
    const char* name;
    std::string url;
    std::unique_ptr<krv::App> app;
    std::vector<double> ms;
  };
  Side sides[2] = {{"without a statement", argv[2], nullptr, {}},
                   {"with a statement", argv[3], nullptr, {}}};
  for (int i = 0; i < 2; ++i) {
    const std::string data = krv::fs::join({dir, i == 0 ? "data-plain" : "data-signed"});
    (void)krv::fs::removeAll(data);
    (void)krv::fs::makeDirs(data, 0700);
    sides[i].app = std::make_unique<krv::App>(data);
    sides[i].app->Config.AMS2Path.clear();
    sides[i].app->Config.ManifestURL = sides[i].url;
  }
  for (int r = 0; r < runs + 1; ++r) {
    for (Side& side : sides) {
      const auto start = std::chrono::steady_clock::now();
      auto done = side.app->refresh(krv::Context::background());
      const auto end = std::chrono::steady_clock::now();
      if (!done) {
        std::fprintf(stderr, "%s: %s\n", side.name, done.error().text().c_str());
        return 1;
      }
      // The first run of each warms the connection and the caches.
      if (r > 0) side.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  if (!sides[1].app->snapshot().Signing.Signed || sides[0].app->snapshot().Signing.Signed) {
    std::fprintf(stderr, "the signed address did not give a signed manifest\n");
    return 1;
  }
  for (const Side& side : sides) {
    std::printf("refresh %-20s median %7.2f ms, best %7.2f ms (%d runs)\n", side.name,
                median(side.ms), *std::min_element(side.ms.begin(), side.ms.end()), runs);
  }
  const double plain = median(sides[0].ms), signedMs = median(sides[1].ms);
  std::printf("ratio %.3f, difference %+.2f ms (goal: at most +5 ms)\n", signedMs / plain,
              signedMs - plain);
  return 0;
}
