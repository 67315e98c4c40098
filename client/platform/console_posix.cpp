#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace krv::console {

namespace {

// Read by the signal handler: lock-free atomics and a constant text only.
std::atomic<int> counted{0};
std::atomic<bool> counting{false};
const char* exitMessage = "";

extern "C" void onInterrupt(int) {
  if (!counting.load()) {
    const std::size_t n = std::strlen(exitMessage);
    if (::write(STDERR_FILENO, exitMessage, n) < 0) {
      // Nothing more can be done about it here.
    }
    ::_exit(130);
  }
  counted.fetch_add(1);
}

}  // namespace

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int columns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (std::fflush(stream) == 0 || stream == stderr) return;
  // A reader that went away (`| head`) ends no work under way: the rest is
  // told on standard error, once. Before that work, a closed pipe ends the
  // process (SIGPIPE), unless it was started with the signal ignored: the
  // command, which changes nothing, may then simply end.
  static std::atomic<bool> told{false};
  if (errno == EPIPE && counting.load() && !told.exchange(true)) {
    static const char note[] = "Standard output was closed; the command goes on.\n";
    std::fwrite(note, 1, sizeof note - 1, stderr);
    std::fflush(stderr);
  }
  std::clearerr(stream);
}

std::optional<std::string> readLine() {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void catchInterrupts(const char* message) {
  exitMessage = message;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void countInterrupts(bool on) {
  // A closed pipe on the output is an error of the write, not the end of
  // the process in the middle of an install. It stays so to the end: the
  // work's outcome is still to be told.
  if (on) signal(SIGPIPE, SIG_IGN);
  counting.store(on);
}

int interrupts() { return counted.load(); }

void useUtf8CodePage() {}

}  // namespace krv::console
