// libFuzzer target: opens the input as a ZIP archive and reads every entry.
// Beyond the sanitizers it checks the reader's own promises: never more than
// one byte past an entry's declared size, and a clean end only at exactly
// the declared size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zip/zip_reader.h"

namespace {

constexpr std::uint64_t kOutputBudget = 64ull << 20;  // per input, keeps runs fast

void drain(const krv::zip::Archive& a, std::size_t i, std::uint64_t& budget) {
  const krv::zip::Entry& e = a.entries()[i];
  auto r = a.openEntry(i);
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
  auto a = krv::zip::Archive::open(
      krv::zip::memorySource(std::string(reinterpret_cast<const char*>(data), size)));
  if (!a) return 0;
  std::uint64_t budget = kOutputBudget;
  for (std::size_t i = 0; i < a->entries().size(); ++i) {
    const auto& e = a->entries()[i];
    if (e.name.size() > 0xFFFF) __builtin_trap();
    drain(*a, i, budget);
  }
  return 0;
}
