// Stand-ins for external programs: a folder put first on PATH that holds
// copies of the krv-standin program under the names a test needs. What
// each stand-in prints and with which status it ends is set per run.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "support/env_override.h"
#include "support/temp_dir.h"

namespace krv::test {

class StandIns {
 public:
  // names: the programs as they are called ("tasklist", "explorer.exe");
  // ".exe" is added on Windows where missing. Settings and records below
  // take the same names.
  explicit StandIns(const std::vector<std::string>& names);

  // run 0 means every run without a numbered setting.
  void output(const std::string& name, int run, const std::string& text);
  void exitCode(const std::string& name, int run, int code);
  // Runs started from now on wait until release() before they end.
  void hold(const std::string& name);
  void release(const std::string& name);
  int runs(const std::string& name) const;
  std::vector<std::string> args(const std::string& name, int run) const;

 private:
  std::string file(const std::string& name, int run, const char* ext) const;
  TempDir dir_;
  EnvOverride path_;
  EnvOverride standinDir_;
};

// A stand-in that runs under the given name ("AMS2.exe") from construction
// until destruction, so that it is in the system's process list meanwhile.
class RunningStandIn {
 public:
  explicit RunningStandIn(const std::string& name);
  ~RunningStandIn();
  RunningStandIn(const RunningStandIn&) = delete;
  RunningStandIn& operator=(const RunningStandIn&) = delete;

 private:
  StandIns standins_;
  std::string name_;
  std::thread thread_;
};

}  // namespace krv::test
