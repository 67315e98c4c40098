// Builds without a window system have no window to open.
#include "app/native_client.h"

namespace krv {

bool runNativeClient(App&) { return false; }

}  // namespace krv
