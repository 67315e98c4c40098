// The console of the command line: whether a standard stream is an
// interactive terminal, text output that shows right on a Windows console,
// a line of input, and Ctrl+C.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace krv::console {

// Whether the stream (stdin, stdout or stderr) is an interactive terminal:
// a tty, or on Windows a console (a file, a pipe or the NUL device is not).
bool isTerminal(std::FILE* stream);

// The width in columns of the terminal the stream shows on; 0 when it is
// none or cannot tell. Read anew at each call, so a resized window counts.
int columns(std::FILE* stream);

// Writes UTF-8 text and flushes. On a Windows console the text goes as
// UTF-16, so names show right whatever the console's code page; anywhere
// else the bytes go as they are. While interrupts are counted (work that
// changes the game folder runs), standard output that was closed (`| head`)
// is told once on standard error, and the work goes on.
void write(std::FILE* stream, std::string_view text);

// One line of standard input without its line end (UTF-8); none at the end
// of the input.
std::optional<std::string> readLine();

// Ctrl+C (SIGINT; on Windows CTRL_C_EVENT and CTRL_BREAK_EVENT). Once
// catchInterrupts has run, an interrupt ends the process with exit status
// 130 after writing `message` to standard error, unless interrupts are
// being counted: then each one is only counted, and the program decides
// what to do about them. `message` must stay valid for the life of the
// process. From the first countInterrupts(true) on, a closed standard
// output no longer ends the process either (POSIX: SIGPIPE is ignored;
// programs started from then on get its default action back). Before, it
// ends it as it ends any command-line tool.
void catchInterrupts(const char* message);
void countInterrupts(bool on);
// Interrupts counted so far.
int interrupts();

// Windows: switches the console's output code page to UTF-8 for the
// program's own byte output, and gives the shell its code page back when
// the process ends (at exit and on Ctrl+C). Nothing elsewhere.
void useUtf8CodePage();

}  // namespace krv::console
