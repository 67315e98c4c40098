// A built-in digest that no payload matches, for the damaged-payload test build.
#include "base/version.h"

namespace krv::setup {
extern const char kPayloadDigest[] =
    "0000000000000000000000000000000000000000000000000000000000000000";
extern const char kPayloadVersion[] = KRV_VERSION_TEXT;
}  // namespace krv::setup
