/*
 * Turns header text into a length, saturating rather than overflowing.
 */
#include "platform/content_length.h"

namespace krv::http {

std::int64_t parseContentLength(std::string_view value) {
  if (value.empty()) return -1;
  std::int64_t n = 0;
  bool tooLarge = false;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    const int digit = c - '0';
    // With n at 922337203685477580, digit 7 still fits but 8 does not.
    if (n > (kLengthTooLarge - digit) / 10) tooLarge = true;  // keeps checking the digits
    if (!tooLarge) n = n * 10 + digit;
  }
  return tooLarge ? kLengthTooLarge : n;
}

}  // namespace krv::http
