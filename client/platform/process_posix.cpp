/*
 * Starts external programs with posix_spawn and reads process facts from /proc. Both run and start
 * go through spawn, which finds the program with lookPath, wires the child's three standard
 * descriptors and returns its pid, with the read end of a pipe when output is collected. The
 * caller then owns both: run drains and closes the pipe before it waits for the pid, while start
 * leaves the wait to a detached thread. startProven hashes a file and launches nothing here.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/sha256.h"

extern char** environ;

namespace krv::process {

Result<std::string> lookPath(const std::string& program) {
  // A name with a slash skips the search and is returned unchecked; if no such file exists, the
  // error comes from posix_spawn instead.
  if (program.find('/') != std::string::npos) return program;
  const std::string path = host::get("PATH").value_or("");
  std::size_t start = 0;
  // For "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends. An empty PATH gives one pass with
  // an empty entry, which is skipped, and so ends in NotFound.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // an empty entry would mean the current folder
    std::string candidate = dir;
    candidate += '/';
    candidate += program;
    struct stat st;
    // Folders usually carry the execute bit too, so access alone would accept one; the
    // regular-file test rules that out.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return fail(Error("exec: " + quote(program) + ": executable file not found in $PATH",
                    ErrorKind::NotFound));
}

namespace {

struct Spawned {
  pid_t pid;
  int readFd;  // -1 when nothing is collected
};

Result<Spawned> spawn(const std::string& program, const std::vector<std::string>& args,
                      Output output) {
  auto path = lookPath(program);
  if (!path) return fail(path.error());
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the raw pipe ends out of this child and of others spawned at the same
  // time; the copies made by dup2 below lack the flag and survive the exec.
  if (output != Output::Discard && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return fail(Error(std::string("pipe: ") + std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::Discard) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  }
  if (output == Output::StdoutAndStderr) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  // argv[0] is the name as the caller gave it; the path found by lookPath goes only to
  // posix_spawn. The pointers borrow from program and args, which outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A signal this process ignores (SIGPIPE while a command works) would be
  // ignored by the program too: it starts with the default actions.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before run reads, or read would never report the end of the
  // output.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    return fail(Error("fork/exec " + *path + ": " + std::strerror(rc), ErrorKind::System, rc));
  }
  return Spawned{pid, pipeFds[0]};
}

}  // namespace

Result<Completed> run(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  auto child = spawn(program, args, options.output);
  if (!child) return fail(child.error());
  Completed done;
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
  // would never exit.
  if (child->readFd >= 0) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(child->readFd, buf, sizeof buf);
      if (n > 0) {
        done.output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(child->readFd);
  }
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137, as shells report it.
  done.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return done;
}

Status start(const std::string& program, const std::vector<std::string>& args, const RunOptions&) {
  auto child = spawn(program, args, Output::Discard);
  if (!child) return fail(child.error());
  // Reap the child in the background so it does not linger as a zombie.
  pid_t pid = child->pid;
  // The pid is captured by value because the thread outlives this call.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

Result<ProvenStart> startProven(const std::string& path, std::string_view sha256, std::int64_t size,
                                const std::vector<std::string>&,
                                const std::function<void()>& proven) {
  auto file = fs::File::openRead(path);
  if (!file) return fail(file.error());
  Sha256 hash;
  std::vector<unsigned char> buf(1 << 20);
  std::int64_t total = 0;
  while (true) {
    auto got = file->read(buf.data(), buf.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    total += static_cast<std::int64_t>(*got);
    // A file that is too long is turned down at the first block that passes size, without reading
    // the rest.
    if (total > size) return ProvenStart{};
    hash.update(buf.data(), *got);
  }
  // hexDigest gives lower-case digits, so the expected digest is lowered first and may come in
  // either case.
  if (total != size || toLowerAscii(sha256) != hash.hexDigest()) return ProvenStart{};
  if (proven) proven();
  // The update is handed to the setup only on Windows.
  return ProvenStart{true, false};
}

bool startsProvenPrograms() { return false; }

std::int64_t currentProcessId() { return static_cast<std::int64_t>(::getpid()); }

Result<std::vector<std::string>> runningPrograms() {
  // Each process's command name (/proc/PID/comm): the file name of its
  // executable, cut at 15 bytes; under Wine, the Windows program's name.
  auto entries = fs::listDir("/proc");
  if (!entries) return fail(entries.error());
  std::vector<std::string> names;
  for (const std::string& entry : *entries) {
    // Only all-digit names in /proc are processes; entries such as "self" or "meminfo" are
    // skipped.
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    auto comm = fs::readFile("/proc/" + entry + "/comm");
    if (!comm) continue;  // the process has ended meanwhile
    std::string name = *comm;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace krv::process
