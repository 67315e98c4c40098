/*
 * Converts a UTF-8 host name in stages: widened to UTF-16, passed twice through IdnToAscii, then
 * narrowed and lower-cased.
 */
#include <windows.h>

#include "platform/idn.h"
#include "platform/win32_text.h"

namespace krv::idn {

Result<std::string> toAscii(std::string_view host) {
  const std::wstring wide = win::wide(host);
  const int inLen = static_cast<int>(wide.size());
  // A null buffer of size 0 asks only for the length needed. As inLen leaves out the terminating
  // null, the returned counts do too.
  const int need = IdnToAscii(0, wide.c_str(), inLen, nullptr, 0);
  if (need <= 0) return fail("host name: " + win::errorText(GetLastError()));
  std::wstring out(static_cast<std::size_t>(need), L'\0');
  const int got = IdnToAscii(0, wide.c_str(), inLen, out.data(), need);
  if (got <= 0) return fail("host name: " + win::errorText(GetLastError()));
  out.resize(static_cast<std::size_t>(got));
  // The ASCII labels of the name keep the case they were written in.
  std::string ascii = win::narrow(out);
  for (char& c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ascii;
}

}  // namespace krv::idn
