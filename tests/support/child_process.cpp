/*
 * Maps names to child functions, filled by registerChild and looked up by runChild.
 */
#include "support/child_process.h"

#include <map>

namespace krv::test {

namespace {

// A function-local static is built on first use, so static initializers in other files can
// register in whatever order they run.
std::map<std::string, ChildMain>& registry() {
  static std::map<std::string, ChildMain> children;
  return children;
}

}  // namespace

bool registerChild(const std::string& name, ChildMain main) {
  registry()[name] = main;
  return true;
}

int runChild(const std::string& name, const std::vector<std::string>& args) {
  auto it = registry().find(name);
  return it == registry().end() ? 99 : it->second(args);
}

}  // namespace krv::test
