/*
 * Starts programs with CreateProcessW and lists the running ones from a system snapshot. run,
 * start and startProven all go through launch, which finds the file with lookPath, points the
 * child's standard handles at NUL or a pipe, and limits inheritance to exactly those handles
 * through InheritOnly. launch closes its own copies of the child's handles and gives back the
 * process handle and, when output is collected, the pipe's read end, which the caller must close.
 * startProven keeps the file it hashed open until launch has returned.
 */
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/win32_text.h"

namespace krv::process {

namespace {

// False for a folder as well as for a path whose attributes can't be read, such as a missing one.
bool isFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(win::widePath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Splits at sep and drops empty pieces: ";a;;b" gives "a" and "b". lookPath relies on this, since
// an empty folder there stands for a program that brings its own path.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The program itself when it already names an executable ending, then the
// program with each PATHEXT ending.
std::vector<std::string> candidateNames(const std::string& program) {
  // The endings and the name are both lowered for the comparison, so "Setup.EXE" matches ".exe";
  // the names returned keep the program's own spelling.
  std::vector<std::string> exts =
      split(toLowerAscii(host::get("PATHEXT").value_or(".com;.exe;.bat;.cmd")), ';');
  std::vector<std::string> names;
  const std::string lower = toLowerAscii(program);
  for (const auto& ext : exts) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) {
      names.push_back(program);
      break;
    }
  }
  // With the default endings "tool" gives tool.com, tool.exe, tool.bat and tool.cmd, while
  // "tool.exe" is tried first as it stands and then as tool.exe.com and so on.
  for (const auto& ext : exts) names.push_back(program + ext);
  return names;
}

}  // namespace

Result<std::string> lookPath(const std::string& program) {
  // A colon counts as a folder part, so "C:tool" is not searched on PATH. The single empty entry
  // makes the loop below run once with the bare names.
  const bool hasDir = program.find_first_of("\\/:") != std::string::npos;
  std::vector<std::string> dirs =
      hasDir ? std::vector<std::string>{""} : split(host::get("PATH").value_or(""), ';');
  for (const auto& dir : dirs) {
    // All endings are tried in one folder before the next, so an earlier PATH entry wins over an
    // earlier ending.
    for (const auto& name : candidateNames(program)) {
      std::string candidate = dir.empty() ? name : fs::join({dir, name});
      if (isFile(candidate)) return candidate;
    }
  }
  return fail(Error("exec: " + quote(program) + ": executable file not found in %PATH%",
                    ErrorKind::NotFound));
}

namespace {

// The caller owns both handles; readPipe stays null when output is discarded.
struct Launched {
  HANDLE process = nullptr;
  HANDLE readPipe = nullptr;
};

// The TRUE makes the handle inheritable, which a handle must be to appear in the child's inherit
// list.
HANDLE openNul(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// The attribute list that limits what a child inherits to the given
// handles. Without it a child inherits every inheritable handle of the
// process, among them the write end of a pipe that another thread has
// just made for its own child: whoever reads that pipe then waits until
// this unrelated child ends.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The same handle often serves twice: with Output::Discard, output and error are both nulOut.
    // Repeats are removed because process creation can reject a list that names a handle twice.
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports the buffer size needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // The list keeps a pointer to the handles and no copy of them, so handles_ must stay unchanged
    // for as long as the list is in use.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  // None when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<Launched> launch(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options) {
  auto path = lookPath(program);
  if (!path) return fail(path.error());
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (options.output != Output::Discard) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
      return fail(win::sysError("pipe", program, GetLastError()));
    // Both ends were created inheritable; only the write end is meant for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE nulIn = openNul(false);
  HANDLE nulOut = openNul(true);
  STARTUPINFOEXW si{};
  // The size is that of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nulIn;
  si.StartupInfo.hStdOutput = writeEnd ? writeEnd : nulOut;
  si.StartupInfo.hStdError = options.output == Output::StdoutAndStderr ? writeEnd : nulOut;
  InheritOnly inherit(
      {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError});
  // CreateProcessW may write into the command line, so it needs a modifiable buffer of its own.
  std::wstring cmdline = win::wide(windowsCommandLine(program, args));
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.hideWindow ? CREATE_NO_WINDOW : 0);
  BOOL started = FALSE;
  // The error reported when the inherit list could not be made; no process is then started at all,
  // rather than one that inherits everything.
  DWORD err = ERROR_NOT_ENOUGH_MEMORY;
  if (inherit.list()) {
    si.lpAttributeList = inherit.list();
    started = CreateProcessW(win::wideProgramPath(*path).c_str(), cmdline.data(), nullptr, nullptr,
                             TRUE, flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &si.StartupInfo, &pi);
    // Taken at once, because the CloseHandle calls below may overwrite the thread's last error.
    err = GetLastError();
  }
  // The child has its own copy by now. While this one stayed open, the read loop in run would
  // never see the pipe end.
  if (writeEnd) CloseHandle(writeEnd);
  CloseHandle(nulIn);
  CloseHandle(nulOut);
  if (!started) {
    if (readEnd) CloseHandle(readEnd);
    return fail(win::sysError("fork/exec", *path, err));
  }
  CloseHandle(pi.hThread);
  return Launched{pi.hProcess, readEnd};
}

}  // namespace

Result<Completed> run(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  auto child = launch(program, args, options);
  if (!child) return fail(child.error());
  Completed done;
  // The pipe is emptied before the wait, since a child blocked on a full pipe would never end.
  // ReadFile fails once the last write end is closed, which ends the loop.
  if (child->readPipe) {
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(child->readPipe, buf, sizeof buf, &got, nullptr) && got > 0)
      done.output.append(buf, got);
    CloseHandle(child->readPipe);
  }
  WaitForSingleObject(child->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child->process, &code);
  CloseHandle(child->process);
  // Codes above 0x7fffffff turn negative: 0xC0000005 becomes -1073741819.
  done.exitCode = static_cast<int>(code);
  return done;
}

Status start(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& options) {
  RunOptions detached = options;
  // Nobody would read a pipe here, so output is discarded whatever the caller asked for;
  // hideWindow still applies.
  detached.output = Output::Discard;
  auto child = launch(program, args, detached);
  if (!child) return fail(child.error());
  // Closing the handle neither ends the program nor waits for it.
  CloseHandle(child->process);
  return ok();
}

Result<ProvenStart> startProven(const std::string& path, std::string_view sha256, std::int64_t size,
                                const std::vector<std::string>& args,
                                const std::function<void()>& proven) {
  // Shared for reading only: while this handle is open no other process can
  // open the file for writing, rename it or delete it, and one that already
  // holds it so makes this open fail.
  HANDLE file = CreateFileW(win::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(win::sysError("open", path, GetLastError()));
  // Closes the file on every return below, and not before launch has finished.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{file};
  Sha256 hash;
  std::vector<unsigned char> buf(1 << 20);
  std::int64_t total = 0;
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      return fail(win::sysError("read", path, GetLastError()));
    }
    if (got == 0) break;
    total += got;
    // A file longer than it should be is refused without reading the rest.
    if (total > size) return ProvenStart{};
    hash.update(buf.data(), got);
  }
  if (total != size || toLowerAscii(sha256) != hash.hexDigest()) return ProvenStart{};
  if (proven) proven();
  auto child = launch(path, args, RunOptions{});
  if (!child) return fail(child.error());
  CloseHandle(child->process);
  return ProvenStart{true, true};
}

bool startsProvenPrograms() { return true; }

std::int64_t currentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

Result<std::vector<std::string>> runningPrograms() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    return fail(win::sysError("read", "the process list", GetLastError()));
  }
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    names.push_back(win::narrow(entry.szExeFile));
  }
  CloseHandle(snap);
  return names;
}

}  // namespace krv::process
