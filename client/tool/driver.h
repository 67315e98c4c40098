// The drivers' command line: -status, -sync and -verify, on the same
// pipeline as the window (App: refresh and scan, the jobs and their
// cancel). What reaches the console goes through DriverConsole, so that the
// commands can be run with any streams.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tool/commands.h"
#include "tool/options.h"

namespace krv {

struct DriverConsole {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Standard output redraws one progress line in place; standard input can
  // answer a question.
  bool outIsTerminal = false;
  bool inIsTerminal = false;
  // The terminal's width in columns (0: unknown), asked at each redraw.
  std::function<int()> columns;
  std::function<void(std::FILE*, std::string_view)> write;
  // One line of standard input; none at its end.
  std::function<std::optional<std::string>()> readLine;
  // Ctrl+C: from catchInterrupts on, an interrupt ends the program with
  // status 130 after the message, except while they are counted.
  std::function<void(const char* message)> catchInterrupts;
  std::function<void(bool)> countInterrupts;
  std::function<int()> interrupts;
};

// The console of this process (platform/console.h).
DriverConsole systemConsole();

// Exit statuses of the drivers' commands.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNeedsAction = 10;
inline constexpr int kExitInterrupted = 130;

// Runs -status, -sync or -verify (kind) with the parsed options; gives the
// exit status.
int runDriverCommand(CommandKind kind, const Options& opts, DriverConsole& io);

}  // namespace krv
