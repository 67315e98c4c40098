// The program's window: the portable logic bound to this App.
#include "app/native_client.h"

#include "core/snapshot.h"
#include "win32/native_window.h"

namespace krv {

bool runNativeClient(App& app) {
  win::WindowLinks links;
  links.snapshot = [&app] { return app.snapshot(); };
  return win::runWindow(app, std::move(links));
}

}  // namespace krv
