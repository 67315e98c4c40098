// Internationalised host names: the ASCII form ("xn--" labels) of a host
// written with letters beyond ASCII, by the platform's own conversion
// (IdnToAscii on Windows, libidn2 elsewhere), as browsers convert them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::idn {

// The ASCII form of a UTF-8 host name ("závody.cz" -> "xn--zvody-xqa.cz"),
// with its letters in lower case; an error when the name is not a valid
// internationalised host name.
Result<std::string> toAscii(std::string_view host);

}  // namespace krv::idn
