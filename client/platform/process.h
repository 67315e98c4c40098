// Starting external programs. The program is looked up on the executable
// search path (PATH; on Windows with the PATHEXT endings), never in the
// current folder, and gets its arguments as separate strings; on Windows
// they are joined into one command line by the standard quoting rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// What startProven found and did.
struct ProvenStart {
  // The file is exactly `size` bytes long with the SHA-256 asked for.
  bool matched = false;
  // The program was started (only on Windows, and only when it matched).
  bool started = false;
};

// Proves the program file and starts it from that very file: it is opened
// once, read whole through that handle for its length and SHA-256, and only
// when both match started with the arguments. On Windows the handle denies
// writing, renaming and deleting to every other opener and stays open until
// the new process exists, so nothing can change the file between the proof
// and the start. `proven`, when set, is called between the two (with the
// handle still held). Elsewhere the file is proven alone and nothing is
// started. Failing to open or read the file, or to start the program, is an
// error; a mismatch is not (ProvenStart::matched).
Result<ProvenStart> startProven(const std::string& path, std::string_view sha256, std::int64_t size,
                                const std::vector<std::string>& args,
                                const std::function<void()>& proven = {});

// Whether startProven starts what it proved (Windows) or only proves it.
bool startsProvenPrograms();

// This process's id.
std::int64_t currentProcessId();

// The executable file names of the processes running now ("AMS2.exe"),
// read from the system's process list without starting a program.
Result<std::vector<std::string>> runningPrograms();

// One argument quoted for a Windows command line, so that the receiving
// program's argument splitting gives it back unchanged.
std::string quoteWindowsArg(const std::string& arg);
// The whole command line: the program, then each argument, space-separated.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace krv::process
