#include "core/desktop.h"

#include "base/text.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace krv {

namespace {

// One tasklist run filtered on the image name; true when its CSV output
// names the image (first column, in double quotes).
bool tasklistShows(const std::string& image) {
  auto done = process::run("tasklist", {"/FI", "IMAGENAME eq " + image, "/FO", "CSV", "/NH"},
                           {process::Output::StdoutAndStderr});
  if (!done || done->exitCode != 0) return false;
  return toLowerAscii(done->output).find("\"" + toLowerAscii(image) + "\"") != std::string::npos;
}

constexpr const char* kFolderDialogScript =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$dialog.Description = 'Select Automobilista 2 game folder'; "
    "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) "
    "{ [Console]::Out.Write($dialog.SelectedPath) }";

}  // namespace

bool gameRunning() { return tasklistShows("AMS2.exe") || tasklistShows("AMS2AVX.exe"); }

Result<std::string> browseForAMS2() {
  auto done =
      process::run("powershell.exe", {"-NoProfile", "-STA", "-Command", kFolderDialogScript},
                   {process::Output::Stdout});
  if (!done) return fail(done.error());
  if (done->exitCode != 0) return fail("exit status " + std::to_string(done->exitCode));
  std::string_view path = trimSpace(done->output);
  if (path.empty()) return fail("Folder selection cancelled");
  return std::string(path);
}

Status revealFile(const std::string& path) {
  return process::start("explorer.exe", {"/select,", fs::clean(path)});
}

Status revealFolder(const std::string& path) {
  return process::start("explorer.exe", {fs::clean(path)});
}

}  // namespace krv
