// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/console.h"
#include "platform/win32_text.h"

namespace krv::console {

namespace {

// Changed on the thread that runs onControl and read from the program's own, hence atomic.
std::atomic<int> counted{0};
std::atomic<bool> counting{false};
const char* exitMessage = "";
// The shell's output code page, given back at the end; 0 when unchanged.
std::atomic<unsigned> shellCodePage{0};

void giveBackCodePage() {
  // The exchange gives the saved page to one caller alone, so the exit handler and the Ctrl+C
  // thread cannot both restore it.
  if (const unsigned cp = shellCodePage.exchange(0); cp != 0) SetConsoleOutputCP(cp);
}

HANDLE handleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onControl(DWORD event) {
  // FALSE passes close, logoff and shutdown events on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!counting.load()) {
    write(stderr, exitMessage);
    // ExitProcess bypasses exit(), so the page is restored here first.
    giveBackCodePage();
    ExitProcess(130);
  }
  counted.fetch_add(1);
  return TRUE;
}

}  // namespace

bool isTerminal(std::FILE* stream) { return isConsole(handleOf(stream)); }

int columns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handleOf(stream), &info)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void write(std::FILE* stream, std::string_view text) {
  HANDLE h = handleOf(stream);
  if (!isConsole(h)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return;
  }
  // WriteConsoleW bypasses the stdio buffer, so text still held there has to go out first to keep
  // its order.
  std::fflush(stream);
  const std::wstring wide = win::wide(text);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD wrote = 0;
    // 20000 UTF-16 units go out as 8192, 8192 and 3616.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(h, wide.data() + done, chunk, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

std::optional<std::string> readLine() {
  HANDLE h = handleOf(stdin);
  if (!isConsole(h)) {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::wstring line;
  wchar_t buf[256];
  while (true) {
    DWORD got = 0;
    // At a failure or an empty read, text already gathered is still returned as a last line.
    if (!ReadConsoleW(h, buf, 256, &got, nullptr) || got == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    line.append(buf, got);
    // A line longer than the buffer arrives over several reads; only its line feed ends it.
    if (line.back() == L'\n') break;
  }
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  return win::narrow(line);
}

void catchInterrupts(const char* message) {
  // Set before the handler is installed, which may run at once.
  exitMessage = message;
  SetConsoleCtrlHandler(onControl, TRUE);
}

void countInterrupts(bool on) { counting.store(on); }

int interrupts() { return counted.load(); }

void useUtf8CodePage() {
  const UINT cp = GetConsoleOutputCP();
  // 0 means there is no console to switch.
  if (cp == 0 || cp == CP_UTF8) return;
  // Saved before the switch, so that a Ctrl+C in between still finds the page to restore.
  shellCodePage.store(cp);
  SetConsoleOutputCP(CP_UTF8);
  std::atexit(giveBackCodePage);
}

}  // namespace krv::console
