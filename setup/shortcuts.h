// The desktop and Start-menu shortcuts to the installed client.
//
// They are made through the shell's own link object (IShellLinkW and
// IPersistFile), so every path stays UTF-16 from the known folders to the
// saved file: a profile folder holding letters outside the system's ANSI
// code page works as any other.
#pragma once

#include "base/error.h"

namespace krv::setup {

// Creates the Start-menu group Programs\Korvane, then creates or overwrites
// Desktop\KRV Client.lnk and Programs\Korvane\KRV Client.lnk (target the
// installed KRV-Client.exe, no arguments, working folder the installation
// folder, icon the client's first, description "KRV Client - Korvane"), and
// deletes Programs\KRV Client.lnk of the earlier layout if it is there.
// Stops at the first failure. Idempotent.
Status createShortcuts();

}  // namespace krv::setup
