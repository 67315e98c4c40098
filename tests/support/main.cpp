// The test program's entry. Suites that need shared services (the test
// HTTP server, for instance) register a global environment from their own
// files with testing::AddGlobalTestEnvironment in a static initializer.
#include <gtest/gtest.h>

#include "platform/env.h"

int main(int argc, char** argv) {
  krv::env::prepareStdio();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
