/*
 * Sets or clears a variable and puts the earlier state back, so overlapping overrides of one name
 * must end in reverse order.
 */
#include "support/env_override.h"

#include <cstdlib>

#include "platform/host.h"
#ifdef _WIN32
#include <windows.h>

#include "base/utf8.h"
#endif

namespace krv::test {

void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  auto wide = [](const std::string& s) {
    std::u16string u = utf8::toUtf16(s);
    return std::wstring(u.begin(), u.end());
  };
  // A null value deletes the variable.
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

// name_ is declared before previous_, so it is already filled when host::get reads it.
EnvOverride::EnvOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(host::get(name_)) {
  setEnv(name_, value);
}

EnvOverride::~EnvOverride() { setEnv(name_, previous_); }

}  // namespace krv::test
