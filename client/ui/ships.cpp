// The championships shown, the selection and the scroll limit, which
// mirrors the vertical layout of the dashboard and championships pages.
#include <algorithm>

#include "base/utf8.h"
#include "ui/nui.h"

namespace krv::ui {

std::int32_t tabWidth(std::string_view name) {
  std::int32_t chars = 0;
  for (std::size_t pos = 0; pos < name.size(); ++chars) pos += utf8::decode(name, pos).size;
  return std::clamp(chars * 7 + 35, 102, 225);
}

std::vector<int> nUI::shipPlaces(const AppSnapshot& s) const {
  std::vector<int> places;
  if (!s.Manifest) return places;
  const std::vector<Championship>& all = s.Manifest->Championships;
  // One year for the whole list, asked once.
  const int year = visibleChampionships ? currentYear() : 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!visibleChampionships || !visibleChampionships({all[i]}, year).empty()) {
      places.push_back(static_cast<int>(i));
    }
  }
  return places;
}

std::vector<Championship> nUI::shipsAt(const AppSnapshot& s, const std::vector<int>& places) {
  std::vector<Championship> ships;
  if (!s.Manifest) return ships;
  ships.reserve(places.size());
  for (int p : places) ships.push_back(s.Manifest->Championships[static_cast<std::size_t>(p)]);
  return ships;
}

std::vector<Championship> nUI::activeShips(const AppSnapshot& s) const {
  return shipsAt(s, shipPlaces(s));
}

namespace {

// The selection rule without side effects: the championship at the chosen
// place in the manifest, else the first of the chosen id (a manifest
// refreshed since may have moved it), else the first with packages, else
// the first; none for an empty list.
const Championship* pickShip(const std::vector<Championship>& ships, const std::vector<int>& places,
                             const std::string& id, int place) {
  if (ships.empty()) return nullptr;
  for (std::size_t i = 0; place >= 0 && i < ships.size() && i < places.size(); ++i) {
    if (places[i] == place && ships[i].ID == id) return &ships[i];
  }
  for (const auto& c : ships) {
    if (c.ID == id) return &c;
  }
  for (const auto& c : ships) {
    if (!c.Packages.empty()) return &c;
  }
  return &ships.front();
}

}  // namespace

const Championship* nUI::selectedShip(const std::vector<Championship>& ships,
                                      const std::vector<int>& places) {
  const Championship* ship = pickShip(ships, places, selected, selectedPlace);
  if (ship) {
    selected = ship->ID;
    const auto i = static_cast<std::size_t>(ship - ships.data());
    selectedPlace = i < places.size() ? places[i] : -1;
  }
  return ship;
}

const Championship* nUI::shownShip(const std::vector<Championship>& ships,
                                   const std::vector<int>& places) const {
  return pickShip(ships, places, selected, selectedPlace);
}

std::int32_t nUI::maxScroll(const AppSnapshot& s) const {
  if (width < 311) return 0;
  // At the largest scroll the content's last row lies 22 pixels above the
  // content area's bottom, or above the message line and job panel where
  // they cover it, so that nothing stays hidden under them.
  const std::int32_t covered = height - 40 - coverTop(s);
  if (page == "settings") {
    return std::max(kSettingsBottom - height + 62 + covered, 0);
  }
  std::int32_t x0, y0, limit, extra;
  if (page == "dashboard") {
    x0 = 281, y0 = 525, limit = width - 30, extra = 54;
  } else if (page == "championships") {
    x0 = 280, y0 = 263, limit = width - 32, extra = 71;
  } else {
    return 0;  // an unknown name shows the dashboard and never scrolls
  }
  const std::vector<int> places = shipPlaces(s);
  const auto ships = shipsAt(s, places);
  const Championship* ship = pickShip(ships, places, selected, selectedPlace);
  const std::int32_t n = ship ? static_cast<std::int32_t>(ship->Packages.size()) : 0;
  const std::int32_t cards = n == 0 ? 85 : 105 * n - 12;
  std::int32_t x = x0, y = y0;
  for (const auto& c : ships) {
    const std::int32_t w = tabWidth(c.Name);
    if (limit < x + w) {
      x = x0;
      y += 46;
    }
    x += w + 8;
  }
  return std::max(cards + y + extra - height + 62 + covered, 0);
}

void nUI::clampScroll(const AppSnapshot& s) {
  if (scroll < 0) scroll = 0;
  const std::int32_t m = maxScroll(s);
  if (scroll > m) scroll = m;
}

}  // namespace krv::ui
