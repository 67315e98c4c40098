// Programs that a test runs as child processes of its own: the test program
// started again as "krv-tests --krv-child NAME ARGS...", which runs the
// function registered under NAME instead of the tests.
#pragma once

#include <string>
#include <vector>

namespace krv::test {

using ChildMain = int (*)(const std::vector<std::string>& args);

// For a static initializer: registers main under name; gives true.
bool registerChild(const std::string& name, ChildMain main);

// The exit status of the registered function, or 99 for an unknown name.
int runChild(const std::string& name, const std::vector<std::string>& args);

}  // namespace krv::test
