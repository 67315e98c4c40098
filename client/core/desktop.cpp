/*
 * Asks Windows tools for answers through Env: tasklist and PowerShell are run to completion and
 * their exit code and output read, while Explorer is only started, so nothing it does later is
 * reported.
 */
#include "core/desktop.h"

#include "base/text.h"
#include "platform/fs.h"

namespace krv {

namespace {

// One tasklist run filtered on the image name; true when its CSV output
// names the image (first column, in double quotes).
bool tasklistShows(Env& env, const std::string& image) {
  auto done = env.run("tasklist", {"/FI", "IMAGENAME eq " + image, "/FO", "CSV", "/NH"},
                      {process::Output::StdoutAndStderr});
  if (!done || done->exitCode != 0) return false;
  // tasklist also exits with 0 when no process matches, so the output decides. The quotes force a
  // whole-name match: "ams2.exe" is not found in a row for "AMS2AVX.exe".
  return toLowerAscii(done->output).find("\"" + toLowerAscii(image) + "\"") != std::string::npos;
}

// UTF-8 without a byte order mark keeps non-ASCII folder names intact and puts nothing before the
// path.
constexpr const char* kFolderDialogScript =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$dialog.Description = 'Select Automobilista 2 game folder'; "
    "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) "
    "{ [Console]::Out.Write($dialog.SelectedPath) }";

}  // namespace

bool gameRunning(Env& env) {
  return tasklistShows(env, "AMS2.exe") || tasklistShows(env, "AMS2AVX.exe");
}

Result<std::string> browseForAMS2(Env& env) {
  // Windows Forms dialogs need the single-threaded apartment that -STA gives.
  auto done = env.run("powershell.exe", {"-NoProfile", "-STA", "-Command", kFolderDialogScript},
                      {process::Output::Stdout});
  if (!done) return fail(done.error());
  if (done->exitCode != 0) return fail("exit status " + std::to_string(done->exitCode));
  std::string_view path = trimSpace(done->output);
  // Cancelling prints nothing yet exits with 0.
  if (path.empty()) return fail("Folder selection cancelled");
  return std::string(path);
}

Status revealFile(Env& env, const std::string& path) {
  // The comma is part of Explorer's switch.
  return env.start("explorer.exe", {"/select,", fs::clean(path)}, {});
}

Status revealFolder(Env& env, const std::string& path) {
  return env.start("explorer.exe", {fs::clean(path)}, {});
}

}  // namespace krv
