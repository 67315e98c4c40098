// Prints the ZIP reader's view of an archive for comparison with other
// readers: one line per entry with the name in hexadecimal, the declared
// size, the mode and the CRC-32. With --read every entry is read to its end
// as well, so the reader's own length and checksum checks run.
#include <cstdio>
#include <string>

#include "core/zip/zip_reader.h"

namespace {

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const char* modeOf(const krv::zip::Entry& e) {
  if (e.isSymlink) return "symlink";
  return e.isDir ? "dir" : "file";
}

// Reads the entry to its end; "ok" or the reader's error.
std::string drain(const krv::zip::Archive& a, std::size_t i) {
  auto r = a.openEntry(i);
  if (!r) return r.error().text();
  static std::string buf(128 * 1024, '\0');
  for (;;) {
    auto got = r->read(buf.data(), buf.size());
    if (!got) return got.error().text();
    if (*got == 0) return "ok";
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool read = argc == 3 && std::string(argv[1]) == "--read";
  if (argc != 2 && !read) {
    std::fprintf(stderr, "usage: krv-ziplist [--read] ARCHIVE\n");
    return 2;
  }
  auto a = krv::zip::Archive::open(argv[argc - 1]);
  if (!a) {
    std::printf("error\t%s\n", a.error().text().c_str());
    return 1;
  }
  int status = 0;
  for (std::size_t i = 0; i < a->entries().size(); ++i) {
    const auto& e = a->entries()[i];
    std::printf("%s\t%llu\t%s\t%08x", hex(e.name).c_str(), static_cast<unsigned long long>(e.size),
                modeOf(e), static_cast<unsigned>(e.crc32));
    if (read) {
      std::string outcome = drain(*a, i);
      if (outcome != "ok") status = 1;
      std::printf("\t%s", outcome.c_str());
    }
    std::printf("\n");
  }
  return status;
}
