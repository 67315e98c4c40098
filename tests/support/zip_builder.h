// Builds ZIP archives in memory for tests, including ones that break the
// format on purpose (lying sizes, wrong checksums, odd attributes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::test {

struct ZipItem {
  std::string name;
  std::string data;
  std::uint16_t method = 0;       // 0 stored, 8 deflate; others written as stored bytes
  std::uint16_t madeBy = 0x0314;  // Unix, version 2.0
  std::uint32_t externalAttrs = 0100644u << 16;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;      // default: the real CRC-32
  std::optional<std::uint64_t> size;     // default: the real length
  std::optional<std::string> localName;  // default: name
  bool zip64 = false;                    // sizes and offset in a ZIP64 extra field
};

struct ZipLayout {
  std::vector<std::uint64_t> headerOffsets;
  std::uint64_t centralOffset = 0;
  std::uint64_t endOffset = 0;  // of the classic end record
};

class ZipBuilder {
 public:
  ZipBuilder& add(ZipItem item);
  ZipBuilder& file(std::string name, std::string data, std::uint16_t method = 8);
  // Writes the ZIP64 end records even when the classic ones would do.
  ZipBuilder& forceZip64End() {
    zip64End_ = true;
    return *this;
  }
  std::string build(ZipLayout* layout = nullptr) const;

 private:
  std::vector<ZipItem> items_;
  bool zip64End_ = false;
};

std::string rawDeflate(const std::string& data);
void putU16(std::string& s, std::size_t at, std::uint16_t v);
void putU32(std::string& s, std::size_t at, std::uint32_t v);

}  // namespace krv::test
