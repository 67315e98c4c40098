/*
 * Replaces external programs by copies of one helper program and talks to those copies through
 * files in a temporary folder. The constructor puts the copies first on PATH and names the folder
 * in KRV_STANDIN_DIR, so it has to run before the code under test starts a program. Settings are
 * written as files beforehand, and the records of each run are read back from the same folder. The
 * running variant uses the hold and release files to keep one process alive.
 */
#include "support/standins.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/process.h"

namespace krv::test {

namespace {

#ifdef _WIN32
constexpr const char* kExe = ".exe";
constexpr char kPathSep = ';';
#else
constexpr const char* kExe = "";
constexpr char kPathSep = ':';
#endif

std::string standinProgram() {
  return fs::join({fs::dirName(host::executablePath()), std::string("krv-standin") + kExe});
}

}  // namespace

StandIns::StandIns(const std::vector<std::string>& names)
    : path_("PATH", host::get("PATH")), standinDir_("KRV_STANDIN_DIR", std::nullopt) {
  const std::string bin = dir_ / "bin";
  EXPECT_TRUE(fs::makeDirs(bin, 0755));
  auto program = fs::readFile(standinProgram());
  EXPECT_TRUE(program) << standinProgram();
  // On Windows "tasklist" becomes tasklist.exe while "explorer.exe" keeps its name; elsewhere
  // names are used unchanged.
  for (const auto& name : names) {
    std::string file = name;
    if (std::string_view(kExe).size() > 0 && !file.ends_with(kExe)) file += kExe;
    std::string target = fs::join({bin, file});
    auto f = fs::writeFile(target, program ? *program : "", 0755);
    EXPECT_TRUE(f);
  }
  // Keep the system folders after ours so the stand-ins win the lookup.
  setEnv("PATH", bin + kPathSep + host::get("PATH").value_or(""));
  setEnv("KRV_STANDIN_DIR", dir_.path());
}

// For "AMS2.exe" and ".out", run 2 gives ams2.2.out and run 0 gives ams2.out.
std::string StandIns::file(const std::string& program, int run, const char* ext) const {
  // As the stand-in names its files: lower case, without ".exe".
  std::string name = toLowerAscii(program);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return dir_ / (run == 0 ? name + ext : name + "." + std::to_string(run) + ext);
}

void StandIns::output(const std::string& name, int run, const std::string& text) {
  EXPECT_TRUE(fs::writeFile(file(name, run, ".out"), text, 0644));
}

void StandIns::exitCode(const std::string& name, int run, int code) {
  EXPECT_TRUE(fs::writeFile(file(name, run, ".code"), std::to_string(code), 0644));
}

void StandIns::hold(const std::string& name) {
  EXPECT_TRUE(fs::writeFile(file(name, 0, ".hold"), "", 0644));
}

void StandIns::release(const std::string& name) {
  EXPECT_TRUE(fs::writeFile(file(name, 0, ".release"), "", 0644));
}

int StandIns::runs(const std::string& name) const {
  // Runs are numbered from 1 and counted up to the first missing record, so a gap would end the
  // count.
  int n = 0;
  while (fs::stat(file(name, n + 1, ".args"))) ++n;
  return n;
}

std::vector<std::string> StandIns::args(const std::string& name, int run) const {
  std::vector<std::string> out;
  auto r = fs::readFile(file(name, run, ".args"));
  if (!r) return out;
  // Each argument ends with a NUL byte, which keeps empty arguments: the bytes a, NUL, NUL, b, NUL
  // give "a", "" and "b". Bytes after the last NUL are not returned.
  std::size_t start = 0;
  for (std::size_t i = 0; i < r->size(); ++i) {
    if ((*r)[i] == '\0') {
      out.push_back(r->substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

RunningStandIn::RunningStandIn(const std::string& name) : standins_({name}), name_(name) {
  // The hold must be in place before the thread starts the program, or it could end before the
  // test looks for it.
  standins_.hold(name);
  thread_ = std::thread([name] { EXPECT_TRUE(process::run(name, {})); });
  // It has started once it has recorded its arguments.
  for (int i = 0; i < 1000 && standins_.runs(name) == 0; ++i) {
    // At most 1000 waits of 10 ms, so a program that never starts fails the check below after
    // about ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(standins_.runs(name), 1) << name << " did not start";
}

RunningStandIn::~RunningStandIn() {
  // Release has to come before the join, because the thread stays in process::run until the held
  // program ends.
  standins_.release(name_);
  thread_.join();
}

}  // namespace krv::test
