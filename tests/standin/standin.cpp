// A stand-in for external programs (tasklist, powershell.exe, explorer.exe)
// in tests. Copied under the program's name into a folder put first on
// PATH. Each run is numbered per name (1, 2, ...); run N of NAME:
//   - records its arguments, each followed by a NUL byte, in NAME.N.args
//   - prints NAME.N.out (or NAME.out) to standard output and
//     NAME.N.err (or NAME.err) to standard error
//   - while NAME.hold exists and NAME.release does not, waits (up to 30 s)
//   - ends with the status in NAME.N.code (or NAME.code), else 0
// All files live in the folder named by KRV_STANDIN_DIR.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/host.h"

using namespace krv;

namespace {

std::string readOr(const std::string& path, const std::string& fallback) {
  auto r = fs::readFile(path);
  return r ? *r : fallback;
}

std::string pick(const std::string& dir, const std::string& name, int n, const char* ext) {
  std::string numbered = fs::join({dir, name + "." + std::to_string(n) + ext});
  return readOr(numbered, readOr(fs::join({dir, name + ext}), ""));
}

}  // namespace

int main(int argc, char** argv) {
  host::prepareStdio();
  auto dir = host::get("KRV_STANDIN_DIR");
  if (!dir) return 99;
  std::string name = toLowerAscii(fs::baseName(host::executablePath()));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);

  std::string record;
  for (const auto& a : host::arguments(argc, argv)) {
    record += a;
    record += '\0';
  }
  // The run number is the first whose record file this run creates, so
  // stand-ins started side by side never share a number.
  int n = 1;
  for (;; ++n) {
    auto f = fs::File::create(fs::join({*dir, name + "." + std::to_string(n) + ".args"}), 0644,
                              fs::File::Mode::Exclusive);
    if (f) {
      (void)f->writeAll(record);
      break;
    }
    if (n > 10000) return 98;
  }

  std::string out = pick(*dir, name, n, ".out");
  std::string err = pick(*dir, name, n, ".err");
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  if (fs::stat(fs::join({*dir, name + ".hold"}))) {
    for (int i = 0; i < 3000 && !fs::stat(fs::join({*dir, name + ".release"})); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return std::atoi(pick(*dir, name, n, ".code").c_str());
}
