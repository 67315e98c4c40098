// A test program for the window under Wine: the real window, painting a
// fixed state with packages in every status instead of the App's own, so
// that screenshots need no update server. Clicks act on the window only
// (pages, championships, minimise, close); the App's actions have no target
// here and do nothing. With --dpi-change the window is told, once shown,
// that its monitor's DPI changed to DPI, with the system's usual suggestion
// of a rectangle: the same corner, the usual size at the new scale. With
// --maximized it is maximised first (before any DPI change) and closes
// once both are done. With --place-out the place the window tells at its
// close is written to FILE as "left,top,width,height,dpi,maximized", and
// on a second line the window's own rectangle then and its monitor's work
// area, "left,top,right,bottom left,top,right,bottom".
//
// With --conflict 1 two of the packages are scanned as overwriting each
// other's file.
//
//   krv-window-fixture.exe [--ams2 FOLDER] [--job PERCENT] [--page NAME] [--dpi-change DPI]
//                          [--conflict 1] [--maximized 1] [--place-out FILE]
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/app/game_folder.h"
#include "core/jobs/snapshot.h"
#include "platform/host.h"
#include "ui/scale.h"
#include "win32/native_window.h"

namespace krv {
namespace {

Package package(const std::string& id, const std::string& name, const std::string& kind,
                const std::string& mode, int files, std::int64_t size) {
  Package p;
  p.ID = id;
  p.Name = name;
  p.Kind = kind;
  p.Version = "1.2";
  p.InstallMode = mode;
  p.Size = size;
  for (int i = 0; i < files; ++i) p.Files.push_back({"UserData/x" + std::to_string(i), "", 0});
  return p;
}

AppSnapshot fixture(const Config& config) {
  auto manifest = std::make_shared<Manifest>();
  manifest->Format = 3;
  Championship gt3{"gt3", "GT3 Sprint Series", "", "", true, std::nullopt, {}};
  gt3.Packages = {
      package("gt3-skins", "GT3 Livery Pack", "skinpack", "copy", 48, 157286400),
      package("gt3-patch", "Balance of Performance", "patch", "copy", 3, 0),
      package("gt3-mod", "Track: Ostrel Ring", "mod", "manual", 12, 524288000),
      package("gt3-extra", "Team Helmets", "skinpack", "copy", 20, 31457280),
      package("gt3-upd", "Livery Update 1.3", "skinpack", "copy", 4, 2097152),
      package("gt3-new", "Night Race Skins", "other", "copy", 6, 0),
  };
  gt3.Packages[4].BasePackageID = "gt3-skins";
  Championship f3{"f3", "F3 Cup", "", "", true, std::nullopt, {}};
  f3.Packages = {package("f3-skins", "F3 Livery Pack", "skinpack", "copy", 22, 52428800)};
  Championship empty{"endu", "Endurance Trophy", "", "", true, std::nullopt, {}};
  manifest->Championships = {gt3, f3, empty};
  manifest->Client.LatestVersion = "1.0.3";

  AppSnapshot s;
  s.Config = config;
  s.Manifest = manifest;
  s.Scans["gt3-skins"].Status = "ok";
  s.Scans["gt3-patch"].Status = "missing";
  s.Scans["gt3-mod"].Status = "outdated";
  s.Scans["gt3-extra"].Status = "unknown";
  s.Scans["gt3-upd"].Status = "outdated";
  s.Scans["f3-skins"].Status = "ok";
  s.Downloaded = {{"gt3-skins", true}, {"gt3-patch", true}, {"gt3-mod", true}};
  return s;
}

}  // namespace
}  // namespace krv

int main(int argc, char** argv) {
  const auto args = krv::host::arguments(argc, argv);
  krv::App app(".");
  std::string page;
  int jobPercent = -1;
  int dpiChange = 0;
  bool conflict = false;
  std::string message;  // shown in the message line, and kept there
  bool maximized = false;
  std::string placeOut;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--ams2") app.Config.AMS2Path = args[i + 1];
    if (args[i] == "--job") jobPercent = std::atoi(args[i + 1].c_str());
    if (args[i] == "--page") page = args[i + 1];
    if (args[i] == "--dpi-change") dpiChange = std::atoi(args[i + 1].c_str());
    if (args[i] == "--conflict") conflict = args[i + 1] == "1";
    if (args[i] == "--message") message = args[i + 1];
    if (args[i] == "--maximized") maximized = args[i + 1] == "1";
    if (args[i] == "--place-out") placeOut = args[i + 1];
  }
  krv::AppSnapshot snap = krv::fixture(app.Config);
  if (conflict) {
    // The two list one file with different contents, as the scan found.
    auto manifest = std::make_shared<krv::Manifest>(*snap.Manifest);
    for (krv::Package& p : manifest->Championships[0].Packages) {
      if (p.ID == "gt3-extra") p.Files = {{"UserData/KRV/helmets.json", std::string(64, 'a'), 0}};
      if (p.ID == "gt3-new") p.Files = {{"UserData/KRV/helmets.json", std::string(64, 'b'), 0}};
    }
    snap.Manifest = manifest;
    for (const char* id : {"gt3-extra", "gt3-new"}) {
      snap.Scans[id].Status = "conflict";
      snap.Scans[id].Conflict =
          "Team Helmets and Night Race Skins both write UserData/KRV/helmets.json";
    }
  }
  // Recorded installs of the helmets, whose card then offers RESTORE
  // PREVIOUS and REMOVE.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--history") {
      snap.History["gt3-extra"] = {1,     true,
                                   false, std::atoi(args[i + 1].c_str()),
                                   "1.2", "Backups\\20260101-120000-gt3-extra"};
    }
  }
  // The status pill as the client's start-up check would find the folder.
  snap.AMS2Ready = !app.Config.AMS2Path.empty() && krv::checkAMS2(app.Config.AMS2Path).has_value();
  if (jobPercent >= 0) {
    snap.Job = {true, "gt3-patch", krv::Stage::Download, jobPercent, "Balance of Performance",
                "",   false};
  }

  krv::win::WindowLinks links;
  links.snapshot = [&snap] { return snap; };
  if (!placeOut.empty()) {
    links.closed = [placeOut](const krv::WindowPlace& p) {
      RECT r{};
      HWND hwnd = FindWindowW(L"KRVNativeClient044", nullptr);
      GetWindowRect(hwnd, &r);
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
      const RECT& work = info.rcWork;
      std::ofstream(placeOut) << p.Left << ',' << p.Top << ',' << p.Width << ',' << p.Height << ','
                              << p.Dpi << ',' << (p.Maximized ? "true" : "false") << '\n'
                              << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << ' '
                              << work.left << ',' << work.top << ',' << work.right << ','
                              << work.bottom << '\n';
    };
  }
  links.started = [page, dpiChange, maximized, message](krv::ui::nUI& ui) {
    if (!page.empty()) ui.setPage(page);
    if (!message.empty()) {
      ui.showMsg(message, krv::ui::MsgKind::Error);
      ui.toastUntil = ui.now() + std::chrono::hours(1);
    }
    HWND hwnd = FindWindowW(L"KRVNativeClient044", nullptr);
    if (maximized) ShowWindow(hwnd, SW_MAXIMIZE);
    if (dpiChange <= 0) {
      if (maximized) PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return;
    }
    RECT now{};
    GetWindowRect(hwnd, &now);
    const krv::ui::Scale scale = krv::ui::scaleForDpi(dpiChange);
    RECT suggested{now.left, now.top, now.left + scale.px(1190), now.top + scale.px(790)};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpiChange, dpiChange),
                 reinterpret_cast<LPARAM>(&suggested));
    if (maximized) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  return krv::win::runWindow(app, std::move(links)) ? 0 : 1;
}
