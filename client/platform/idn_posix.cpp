#include <idn2.h>

#include <cstdlib>

#include "platform/idn.h"

namespace krv::idn {

Result<std::string> toAscii(std::string_view host) {
  const std::string input(host);
  char* out = nullptr;
  // UTS #46 non-transitional processing, as browsers do; names that only
  // the older (IDNA 2003) rules accept get the transitional form.
  int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) return fail(std::string("host name: ") + idn2_strerror(rc));
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

}  // namespace krv::idn
