// The test program's entry. Suites that need shared services (the test
// HTTP server, for instance) register a global environment from their own
// files with testing::AddGlobalTestEnvironment in a static initializer.
// Started with --krv-child NAME, it runs a child process of a test instead
// (support/child_process.h).
#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "support/child_process.h"

int main(int argc, char** argv) {
  krv::host::prepareStdio();
  if (argc >= 3 && std::string(argv[1]) == "--krv-child") {
    return krv::test::runChild(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
