// libFuzzer target: the input is an archive on a server, read the way the
// update by ranges reads it. Its end records come from the last bytes
// alone, its central directory from the part before them, screened as the
// install screens it; then every file entry is read from its own part of
// the archive (local header to the next entry) through the forward-only
// source over an answer's body, as one ranged answer gives it. Beyond the
// sanitizers it checks the reader's promises: never more than one byte
// past an entry's declared size, and a clean end only at exactly that size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/transfer/archive_ranges.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_screen.h"

namespace {

constexpr std::uint64_t kTail = 22 + 65535 + 20 + 56;
constexpr std::uint64_t kOutputBudget = 64ull << 20;  // per input, keeps runs fast

// A response whose body is a part of the input, handed out in uneven pieces.
class PartResponse final : public krv::http::Response {
 public:
  explicit PartResponse(std::string_view body) : body_(body) { status = 206; }
  krv::Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, body_.size() - at_, std::size_t{4093}});
    std::memcpy(buf, body_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string_view body_;
  std::size_t at_ = 0;
};

void drain(const krv::zip::Archive& a, std::size_t i, std::string_view input,
           std::uint64_t& budget) {
  const krv::zip::Entry& e = a.entries()[i];
  if (e.dataLimit > input.size() || e.headerOffset > e.dataLimit) __builtin_trap();
  PartResponse body(input.substr(e.headerOffset, e.dataLimit - e.headerOffset));
  auto src =
      std::make_shared<krv::BodySource>(body, e.headerOffset, e.dataLimit, input.size(), nullptr);
  auto r = a.openEntry(i, src);
  if (!r) return;
  static char buf[64 * 1024];
  for (;;) {
    auto got = r->read(buf, sizeof buf);
    if (r->produced() > e.size + 1) __builtin_trap();
    if (!got) return;
    if (*got == 0) {
      if (r->produced() != e.size) __builtin_trap();
      return;
    }
    if (*got > budget) return;
    budget -= *got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::uint64_t start = size - std::min<std::uint64_t>(size, kTail);
  auto dir = krv::zip::locateDirectory(*krv::zip::tailSource(size, start, input.substr(start)));
  if (!dir) return 0;
  start = std::min<std::uint64_t>(start, dir->offset);
  auto a = krv::zip::Archive::open(krv::zip::tailSource(size, start, input.substr(start)));
  if (!a) return 0;
  auto files = krv::screenArchive(*a);
  if (!files) return 0;
  std::uint64_t budget = kOutputBudget;
  for (const auto& [key, index] : *files) drain(*a, index, input, budget);
  return 0;
}
