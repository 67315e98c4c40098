// The championships page and the package cards shared with the dashboard.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "core/format/conflicts.h"
#include "core/jobs/update_all.h"
#include "core/transfer/archive_update.h"
#include "ui/painter.h"

namespace krv::ui {

void Painter::drawChampionships() {
  const int s = ui_.scroll;
  // UPDATE ALL stands beside REFRESH UPDATES while the championship shown
  // has packages that it would download or install. The title gives way to
  // it; in a window narrower than 1000 pixels, where the title would be cut,
  // it stands under REFRESH UPDATES instead.
  const Championship* ship = ui_.shownShip(ships_, places_);
  const bool updateAll = ship && !updatePlan(*ship, s_.Scans, conflictsOf(*ship)).empty();
  const bool beside = W >= 1000;
  text(280, 128 - s, (W - 312) / 2, 22, "SERIES MANAGEMENT", 12, true, colAccentBright);
  text(280, 157 - s, updateAll && beside ? W - 658 : W - 552, 52, "Championships", 30, true,
       colText);
  const char* intro = "Select a championship and review its available content.";
  if (ui_.measureText(intro, 13, false) <= W - 582) {
    text(280, 207 - s, W - 582, 26, intro, 13, false, colTextMuted);
  } else {
    lines(280, 204 - s, W - 582, 18, 2, intro, 13, false, colTextMuted);
  }
  if (updateAll) {
    const nRect r = beside ? nRect{W - 370, 167 - s, W - 240, 201 - s}
                           : nRect{W - 232, 211 - s, W - 32, 245 - s};
    button(r, "UPDATE ALL", true, Action::UpdateAll, ship->ID);
  }
  button({W - 232, 167 - s, W - 32, 201 - s}, "REFRESH UPDATES", false, Action::Refresh);
  const int bottom = tabList(280, 263 - s, W - 312);
  drawPackages(280, bottom + 35, W - 312);
}

std::map<std::string, std::string> Painter::conflictsOf(const Championship& ship) const {
  const auto k = static_cast<std::size_t>(&ship - ships_.data());
  if (k < places_.size() && s_.Manifest) {
    const auto place = static_cast<std::size_t>(places_[k]);
    auto all = manifestConflicts(s_.Manifest);
    if (place < all->size() && s_.Manifest->Championships[place].ID == ship.ID)
      return (*all)[place];
  }
  return packageConflicts(ship);
}

void Painter::drawPackages(int L, int T, int w) {
  const Championship* ship = ui_.selectedShip(ships_, places_);
  if (!ship) {
    text(L, T, w, 34, "No active championships. Refresh or check Ostrel settings.", 12, false,
         colTextMuted);
    return;
  }
  if (ship->Packages.empty()) {
    visualPanel("card", {L, T, L + w, T + 85}, 10, colPanel, colBorder);
    text(L + 25, T + 20, w - 50, 45, "No content packages for this championship yet.", 13, false,
         colTextMuted);
    return;
  }
  // The conflict follows from the manifest: between a refresh and its
  // rescan the scans may not tell it yet.
  const auto conflicts = conflictsOf(*ship);
  for (std::size_t i = 0; i < ship->Packages.size(); ++i) {
    const Package& pkg = ship->Packages[i];
    const auto c = conflicts.find(pkg.ID);
    drawPackage(L, T + 105 * static_cast<int>(i), w, ship->Name, pkg,
                c == conflicts.end() ? std::string() : c->second);
  }
}

namespace {

struct Badge {
  const char* text;
  Rgb colour;
};

Badge badgeFor(const std::string& status) {
  if (status == "ok") return {"UP TO DATE", {15, 95, 62}};
  if (status == "missing") return {"NOT INSTALLED", {109, 44, 54}};
  if (status == "outdated") return {"UPDATE REQUIRED", {116, 80, 39}};
  if (status == "conflict") return {"CONFLICT", {128, 36, 36}};
  return {"NOT SCANNED", {51, 62, 83}};
}

std::string infoLine(const Package& pkg) {
  // A package that refers to a base package shows this fixed label in place of its own kind.
  const std::string kind =
      pkg.BasePackageID.empty() ? toUpperAscii(pkg.Kind) : std::string("LINKED UPDATES");
  const int files = static_cast<int>(pkg.Files.size());
  std::string line = formatText("%s   •   VERSION %s   •   %d %s", kind.c_str(),
                                pkg.Version.c_str(), files, files == 1 ? "FILE" : "FILES");
  // Comparing ten times the size keeps the test in integers: 104858 bytes reads 0.1 MB, while
  // 104857 bytes falls to the next branch and reads 102 KB. There, sizes round to the nearest KB
  // but never below 1, and a size of zero or less adds nothing to the line.
  if (pkg.Size * 10 >= 1048576) {
    line += formatText("   •   %.1f MB", static_cast<double>(pkg.Size) / 1048576.0);
  } else if (pkg.Size >= 1) {
    // Below a tenth of a megabyte the megabytes would read 0.0 or 0.1.
    const std::int64_t kb = std::max<std::int64_t>((pkg.Size + 512) / 1024, 1);
    line += formatText("   •   %lld KB", static_cast<long long>(kb));
  }
  return line;
}

// A download size on the card: megabytes, or gigabytes from one on.
std::string sizeText(std::int64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  if (mb >= 1024) return formatText("%.1f GB", mb / 1024);
  return formatText("%.1f MB", mb);
}

}  // namespace

void Painter::drawPackage(int L, int T, int w, const std::string& shipName, const Package& pkg,
                          const std::string& conflictText) {
  const int R = L + w;
  visualPanel("card", {L, T, R, T + 93}, 13, colPanel, {62, 82, 116});

  c_.rounded({L + 14, T + 16, L + 73, T + 75}, 9, {23, 38, 59}, {78, 111, 145});
  // Only a card in view asks for its icon: the icon cache keeps bitmaps
  // for what is on screen.
  const nRect area = contentArea(W, H);
  const bool inView = T + 93 > area.Top && T < area.Bottom;
  const nBitmap* icon = inView && ui_.packageIcon ? ui_.packageIcon(pkg) : nullptr;
  if (icon) {
    c_.drawIconBitmap(icon, L + 16, T + 18, 55, 55);
  } else {
    const char* letters = pkg.Kind == "mod" ? "MOD" : pkg.Kind == "patch" ? "PATCH" : "F1";
    txt({L + 14, T + 16, L + 73, T + 75}, letters,
        fitSize(letters, 51, 18, 10, true, ui_.measureText), true, colText, kTextCentred);
  }

  text(L + 88, T + 11, w - 345, 26, pkg.Name, 16, true, colText);
  auto scan = s_.Scans.find(pkg.ID);
  const bool conflict = !conflictText.empty();
  const std::string status = conflict                 ? std::string("conflict")
                             : scan == s_.Scans.end() ? std::string()
                                                      : scan->second.Status;
  const Badge badge = badgeFor(status);
  c_.rounded({L + 88, T + 36, L + 211, T + 56}, 6, badge.colour, badge.colour);
  txt({L + 88, T + 36, L + 211, T + 56}, badge.text, 9, true, colText, kTextCentred);
  // The championship's name up to the action buttons; where it cannot
  // stand whole it is left to the tab above, which names it.
  if (ui_.measureText(shipName, 11, false) <= w - 430) {
    text(L + 221, T + 35, w - 430, 22, shipName, 11, false, colTextMuted);
  }
  // Packages that overwrite each other's files name the other package and
  // the file in place of the info line, and offer nothing to download or
  // install until the league corrects its manifest.
  if (conflict) {
    text(L + 88, T + 63, w - 300, 18, conflictText, 10, true, {245, 160, 150});
  } else {
    text(L + 88, T + 63, w - 300, 18, infoLine(pkg), 10, true, colTextMuted);
  }

  // A package with recorded installs can be stepped back or taken out,
  // but not while a job works on it (UPDATE ALL: on any of a championship's
  // packages, package after package): the install to undo may be its.
  const bool busy =
      s_.Job.Active && (s_.Job.PackageID == pkg.ID || s_.Job.Kind == JobKind::UpdateAll);
  const auto history = s_.History.find(pkg.ID);
  const bool undoRow = !busy && history != s_.History.end() && history->second.Installs > 0;
  if (undoRow) {
    if (history->second.Restorable) {
      button({R - 262, T + 5, R - 100, T + 26}, "RESTORE PREVIOUS", false, Action::Restore, pkg.ID);
    }
    button({R - 92, T + 5, R - 18, T + 26}, "REMOVE", false, Action::Remove, pkg.ID);
  }

  if (status == "ok") {
    c_.rounded({R - 165, T + 29, R - 20, T + 66}, 9, {16, 84, 56}, {24, 149, 89});
    txt({R - 165, T + 29, R - 20, T + 66}, "✓ VERIFIED", 12, true, {150, 245, 188}, kTextCentred);
    return;
  }
  if (conflict) {
    c_.rounded({R - 165, T + 29, R - 20, T + 66}, 9, {84, 24, 28}, {149, 44, 52});
    txt({R - 165, T + 29, R - 20, T + 66}, "CONFLICT", 12, true, {250, 190, 190}, kTextCentred);
    return;
  }
  auto downloaded = s_.Downloaded.find(pkg.ID);
  if (downloaded != s_.Downloaded.end() && downloaded->second) {
    if (pkg.InstallMode == "copy") {
      button({R - 180, T + 29, R - 18, T + 66}, "INSTALL UPDATE", true, Action::Install, pkg.ID);
    } else {
      // The client installs no manual package: the driver does, from the
      // download that OPEN FILES shows. Under the row of RESTORE PREVIOUS
      // and REMOVE (a package once installed in copy mode) both move down.
      const int top = undoRow ? T + 27 : T + 8;
      txt({R - 180, top, R - 18, top + 20}, kInstallByHand, 10, true, colTextMuted, kTextCentred);
      button({R - 180, top + 21, R - 18, top + 58}, "OPEN FILES", false, Action::Open, pkg.ID);
    }
    return;
  }
  button({R - 199, T + 29, R - 18, T + 66}, "DOWNLOAD UPDATE", true, Action::Download, pkg.ID);
  // Where only the files the game folder lacks will come, what that costs
  // against the whole archive.
  if (scan == s_.Scans.end()) return;
  if (auto bytes = rangedUpdateSize(pkg, scan->second)) {
    txt({R - 199, T + 68, R - 18, T + 86}, sizeText(*bytes) + " of " + sizeText(pkg.Size), 9, false,
        colTextMuted, kTextCentred);
  }
}

}  // namespace krv::ui
