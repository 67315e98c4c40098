// Starting external programs. The program is looked up on the executable
// search path (PATH; on Windows with the PATHEXT endings), never in the
// current folder, and gets its arguments as separate strings; on Windows
// they are joined into one command line by the standard quoting rules.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace krv::process {

enum class Output {
  Discard,         // standard output and error go nowhere
  Stdout,          // collect standard output; standard error is discarded
  StdoutAndStderr  // collect both, interleaved as written
};

struct RunOptions {
  Output output = Output::Discard;
  bool hideWindow = false;  // Windows: no console window for a console program
};

struct Completed {
  int exitCode = 0;
  std::string output;
};

// The full path of a program found on PATH, or a NotFound error.
Result<std::string> lookPath(const std::string& program);

// Runs the program and waits for it to end. A start failure is an error;
// a non-zero exit is not (see Completed::exitCode).
Result<Completed> run(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Starts the program and returns without waiting.
Status start(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& options = {});

// The executable file names of the processes running now ("AMS2.exe"),
// read from the system's process list without starting a program.
Result<std::vector<std::string>> runningPrograms();

// One argument quoted for a Windows command line, so that the receiving
// program's argument splitting gives it back unchanged.
std::string quoteWindowsArg(const std::string& arg);
// The whole command line: the program, then each argument, space-separated.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace krv::process
