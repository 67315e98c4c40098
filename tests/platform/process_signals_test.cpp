// POSIX: a signal the client ignores while a command works (SIGPIPE, so
// that a closed output does not end an install) is not ignored by the
// programs it starts: a pipeline of theirs ends as it should.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>

#include "platform/process.h"

namespace krv {
namespace {

// The mask of ignored signals of the shell that the client starts.
unsigned long long ignoredByChild() {
  process::RunOptions options;
  options.output = process::Output::Stdout;
  auto done = process::run("sh", {"-c", "grep SigIgn /proc/self/status"}, options);
  EXPECT_TRUE(done) << (done ? "" : done.error().text());
  if (!done) return ~0ull;
  std::istringstream line(done->output);
  std::string label;
  unsigned long long mask = ~0ull;
  line >> label >> std::hex >> mask;
  EXPECT_EQ(label, "SigIgn:") << done->output;
  return mask;
}

TEST(ProcessSignals, ProgramsStartWithTheDefaultActionOfIgnoredSignals) {
  const unsigned long long pipeBit = 1ull << (SIGPIPE - 1);
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  const unsigned long long mask = ignoredByChild();
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(mask & pipeBit, 0ull) << std::hex << mask;
}

}  // namespace
}  // namespace krv

#endif
