#include <openssl/crypto.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/secret_input.h"

namespace krv::secret {

namespace {

// The terminal's settings before the prompt, put back by the handler of a
// signal that ends the program while echo is off.
termios savedTerminal{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedActions[std::size(kEndingSignals)]{};

extern "C" void restoreAndRaise(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == signal) sigaction(signal, &savedActions[i], nullptr);
  }
  raise(signal);
}

// Echo off for its lifetime, and back on when a signal ends the program.
class QuietTerminal {
 public:
  QuietTerminal() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    struct sigaction act {};
    act.sa_handler = restoreAndRaise;
    sigemptyset(&act.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &act, &savedActions[i]);
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) restoreSignals();
  }
  ~QuietTerminal() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    restoreSignals();
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  static void restoreSignals() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &savedActions[i], nullptr);
    }
  }
  bool active_ = false;
};

// A line longer than this is cut: room enough that the text never moves
// (and leaves a copy behind) while it is read.
constexpr std::size_t kMaxLine = 1024;

}  // namespace

std::optional<std::string> readHidden(std::string_view prompt) {
  if (isatty(STDIN_FILENO) == 0) return std::nullopt;
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  std::string line;
  line.reserve(kMaxLine);
  bool got = false;
  {
    QuietTerminal quiet;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
      got = true;
      if (c == '\n') break;
      if (line.size() < kMaxLine - 1) line += static_cast<char>(c);
    }
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

Result<bool> ownerOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(path + ": " + std::strerror(errno));
  return (st.st_mode & 077) == 0;
}

}  // namespace krv::secret
