// Sets or clears an environment variable for the life of one test.
#pragma once

#include <optional>
#include <string>

namespace krv::test {

class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

void setEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace krv::test
