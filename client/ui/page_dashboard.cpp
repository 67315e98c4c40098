// The dashboard: hero panel, stat tiles, championship tabs and the package
// cards of the selected championship.
#include <string>

#include "core/format/conflicts.h"
#include "ui/painter.h"

namespace krv::ui {

// The large faded letters are drawn before the headline and texts, so anything that overlaps them
// is painted on top.
void Painter::hero(int L, int T, int w) {
  visualPanel("hero", {L, T, L + w, T + 196}, 15, {26, 45, 71}, {80, 91, 121});
  text(L + w - 206, T + 30, 194, 105, "KRV", 81, true, {107, 55, 79});
  c_.line(L + 33, T + 22, L + 51, T + 22, {251, 74, 105}, 3);
  text(L + 62, T + 13, w - 95, 23, "KRV RACING ECOSYSTEM  /  DRIVER HUB", 11, true, {255, 92, 120});
  const int first = c_.heroTitle(L + 32, T + 43, "READY TO", 41, colText);
  // heroTitle returned the width of the first words, which began at L + 32, so adding 48 leaves a
  // gap of 16 pixels before the second part whatever the font measures.
  c_.heroTitle(L + first + 48, T + 43, "RACE.", 41, {255, 60, 91});
  text(L + 35, T + 114, w - 72, 21,
       "All mods and skinpacks for KRV championships. Verify your AMS2 installation", 12, false,
       {189, 206, 227});
  text(L + 35, T + 135, w - 72, 20, "and download the latest racing content in one place.", 12,
       false, {189, 206, 227});
  button({L + 34, T + 159, L + 248, T + 188}, "CHECK FOR UPDATES", true, Action::Refresh);
  button({L + 260, T + 159, L + 435, T + 188}, "CONFIGURE AMS2", false, Action::Page, "settings");
}

void Painter::drawDashboard() {
  const int s = ui_.scroll;
  const int d = W - 311;
  hero(281, 111 - s, d);

  std::size_t packages = 0, actionNeeded = 0;
  // The championship with the most packages needing action (the first of
  // equals), which the ACTION REQUIRED tile opens.
  const Championship* most = nullptr;
  int mostPlace = -1;
  std::size_t mostCount = 0;
  for (std::size_t k = 0; k < ships_.size(); ++k) {
    const Championship& ship = ships_[k];
    std::size_t needing = 0;
    // Packages that overwrite each other need the league to act: the
    // manifest tells them, whatever the last scan said.
    const auto conflicts = conflictsOf(ship);
    for (const auto& pkg : ship.Packages) {
      ++packages;
      auto it = s_.Scans.find(pkg.ID);
      if (conflicts.contains(pkg.ID) ||
          (it != s_.Scans.end() &&
           (it->second.Status == "missing" || it->second.Status == "outdated"))) {
        ++needing;
      }
    }
    actionNeeded += needing;
    if (needing > mostCount) {
      most = &ship;
      mostPlace = places_[k];
      mostCount = needing;
    }
  }
  const bool ready = ams2Ready();
  struct Tile {
    const char* label;
    std::string value;
    Rgb colour;
  };
  const Tile tiles[] = {
      {"ACTIVE CHAMPIONSHIPS", std::to_string(ships_.size()), colText},
      {"CONTENT PACKAGES", std::to_string(packages), colText},
      {"ACTION REQUIRED", std::to_string(actionNeeded), colText},
      {"AMS2 INSTALLATION", ready ? "READY" : "NOT SET",
       ready ? Rgb{114, 224, 174} : Rgb{245, 171, 113}},
  };
  const int f = (W - 341) / 4;
  for (int i = 0; i < 4; ++i) {
    const int x = 281 + (f + 10) * i;
    const nRect r{x, 325 - s, x + f, 430 - s};
    const bool link = i == 2 && most != nullptr;
    const bool hovered = link && pointerOn(r);
    visualPanel(hovered ? "button_dark_hover" : "stat", r, 11, colPanel,
                hovered ? Rgb{113, 143, 183} : Rgb{56, 76, 107});
    // A label too long for a narrow tile takes two lines above the value.
    if (wrap(tiles[i].label, f - 20, 2, 10, true).size() > 1) {
      lines(x + 15, 333 - s, f - 20, 14, 2, tiles[i].label, 10, true, colTextMuted);
    } else {
      text(x + 15, 336 - s, f - 20, 20, tiles[i].label, 10, true, colTextMuted);
    }
    text(x + 15, 362 - s, f - 20, 46, tiles[i].value,
         fitSize(tiles[i].value, link ? f - 56 : f - 20, 25, 16, true, ui_.measureText), true,
         tiles[i].colour);
    if (link) {
      // The tile opens the championship that needs the most.
      text(x + f - 36, 362 - s, 24, 46, "›", 25, true, colTextMuted);
      registerHit(r, Action::Choose, std::to_string(mostPlace));
    }
  }

  text(281, 447 - s, d / 2, 22, "CONTENT CENTER", 12, true, colAccentBright);
  // Up to VERIFY INSTALLED FILES, in a smaller face where a narrow window
  // leaves it less room.
  const char* heading = "Championship packages";
  text(281, 472 - s, W - 538, 32, heading, fitSize(heading, W - 538, 24, 16, true, ui_.measureText),
       true, colText);
  button({W - 247, 470 - s, W - 30, 502 - s}, "VERIFY INSTALLED FILES", false, Action::Scan);
  const int bottom = tabList(281, 525 - s, d);
  drawPackages(281, bottom + 18, d);
}

int Painter::tabList(int x0, int y0, int available) {
  int x = x0, y = y0;
  for (std::size_t i = 0; i < ships_.size(); ++i) {
    const Championship& ship = ships_[i];
    const int w = tabWidth(ship.Name);
    if (x0 + available < x + w) {
      x = x0;
      y += 46;
    }
    button({x, y, x + w, y + 36}, ship.Name, chosen(i), Action::Choose, std::to_string(places_[i]));
    x += w + 8;
  }
  return y + 36;
}

}  // namespace krv::ui
