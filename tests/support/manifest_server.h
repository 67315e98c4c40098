// Test support for manifest fetches: a valid manifest text and a fixture
// with a path prefix of its own on the scripted test server.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "platform/host.h"
#include "support/http_test_server.h"

namespace krv::test {

// A valid manifest whose "updated" tells the copies apart; with one
// championship of last year and one without a year.
inline std::string manifestText(const std::string& tag) {
  int lastYear = host::localNow().year - 1;
  return formatText(
      R"({"format": 1, "updated": "%s", "client": {"latestVersion": "1.0.4"},
          "championships": [
            {"id": "old", "name": "GT3 %d", "packages": []},
            {"id": "cup", "name": "Winter Cup", "packages": []}]})",
      tag.c_str(), lastYear);
}

class ManifestServerTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
    prefix_ = uniquePrefix();
  }
  std::string url(const std::string& path) const { return server_->url(prefix_ + path); }
  void serve(const std::string& path, int status, const std::string& body) const {
    setRoute(prefix_ + path, status, body);
  }
  std::vector<std::string> asked() const {
    auto log = requestLog(prefix_);
    for (auto& p : log) p.erase(0, prefix_.size());
    return log;
  }
  const HttpTestServer* server_ = nullptr;
  std::string prefix_;
};

}  // namespace krv::test
