// Builds without a window system have no window to open.
#include "ui/native_client.h"

namespace krv {

bool runNativeClient(App&) { return false; }

bool hasNativeWindow() { return false; }

}  // namespace krv
