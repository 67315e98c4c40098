/*
 * Drives the window logic without a window: it reads snapshot and time from the harness's members,
 * and the actions it reports are gathered in a list. The builders at the end make small manifests
 * from ids and counts.
 */
#include "support/ui_harness.h"

namespace krv::test {

// The callbacks capture this and read snap and clock at each call, so tests can change them later,
// but the harness must not be moved or copied.
UiHarness::UiHarness() : ui(host, [this] { return snap; }) {
  ui.now = [this] { return clock; };
  ui.currentYear = [] { return 2025; };
  ui.onAction = [this](const std::string& a, const std::string& b) { clicks.push_back({a, b}); };
}

ui::RecordingCanvas UiHarness::paint() {
  ui::RecordingCanvas canvas;
  ui.draw(canvas);
  return canvas;
}

void UiHarness::click(int x, int y) {
  ui.leftDown(x, y);
  ui.leftUp(x, y);
}

std::vector<ui::nHit> UiHarness::hitsOf(const std::string& action) const {
  std::vector<ui::nHit> out;
  for (const auto& h : ui.hits) {
    if (ui::actionWord(h.Action) == action) out.push_back(h);
  }
  return out;
}

// Gives the first match or nullptr; the pointer leads into ui.hits, so don't keep it once that
// list changes.
const ui::nHit* UiHarness::hit(const std::string& action, const std::string& arg) const {
  for (const auto& h : ui.hits) {
    if (ui::actionWord(h.Action) == action && h.Arg == arg) return &h;
  }
  return nullptr;
}

Package makePackage(const std::string& id, const std::string& kind, int files) {
  Package p;
  p.ID = id;
  p.Name = "Package " + id;
  p.Kind = kind;
  p.Version = "1.0";
  p.InstallMode = "copy";
  for (int i = 0; i < files; ++i) p.Files.push_back({"UserData/f" + std::to_string(i), "", 0});
  return p;
}

Championship makeShip(const std::string& id, const std::string& name, int packages) {
  Championship c;
  c.ID = id;
  c.Name = name;
  // Id "cup" with 2 packages gives cup-p0 and cup-p1.
  for (int i = 0; i < packages; ++i)
    c.Packages.push_back(makePackage(id + "-p" + std::to_string(i)));
  return c;
}

std::shared_ptr<const Manifest> makeManifest(std::vector<Championship> ships) {
  auto m = std::make_shared<Manifest>();
  m->Format = 3;
  m->Championships = std::move(ships);
  return m;
}

}  // namespace krv::test
