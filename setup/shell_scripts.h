// The PowerShell scripts through which the setup writes and removes its
// installed-applications entry, removes its shortcuts and, once the
// uninstaller has ended, deletes the uninstaller.
//
// The scripts take every path from their own environment (LOCALAPPDATA) and
// the account's known folders; nothing from the setup is spliced into them,
// so no quoting of user paths is ever needed. Everything is per user: the
// shortcuts lie in the account's Desktop and Start-menu folders and the
// installed-applications entry under HKEY_CURRENT_USER.
#pragma once

#include <string>
#include <string_view>

namespace krv::setup {

// Writes the uninstall entry (the installed-applications list) under
// HKEY_CURRENT_USER. Stops at the first failing step. Idempotent. The
// shortcuts are made by the setup itself (shortcuts.h), after this entry.
std::string_view registrationScript();

// Removes the three shortcuts, the Start-menu group when it is empty, and the
// uninstall entry; tolerates every item being absent.
std::string_view unregistrationScript();

// Runs beside the ending uninstaller: after 2 seconds, up to 10 attempts one
// second apart to delete Uninstall-KRV-Client.exe, then one attempt each to
// delete the installation folder and the Korvane folder above it, each only
// if it is empty. Never fails visibly.
std::string_view delayedRemovalScript();

// The form in which every script is handed to PowerShell: the body inside a
// try block whose catch writes the failure's message as one plain UTF-8 line
// to standard error and ends with exit status 1, with progress output off.
std::string guardedScript(std::string_view body);

}  // namespace krv::setup
