// The settings page. It scrolls like the other pages when the window is too
// short for it; the two edit fields are real child windows that placeEdits
// moves with the scroll.
#include "base/format.h"
#include "base/text.h"
#include "core/trust/league_key.h"
#include "core/trust/league_trust.h"
#include "ui/painter.h"

namespace krv::ui {

namespace {

constexpr std::string_view kStorageSeparator = "   •   ";

// Switches to GB at exactly 1024 MB: 1610612736 bytes reads 1.5 GB, one byte under the limit reads
// 1024.0 MB, and zero reads 0.0 MB.
std::string size(std::int64_t bytes) {
  if (bytes >= 1024LL * 1048576) {
    return formatText("%.1f GB", static_cast<double>(bytes) / (1024.0 * 1048576.0));
  }
  return formatText("%.1f MB", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace

std::string storageLine(const StorageUse& use) {
  if (use.Downloads < 0 || use.Backups < 0) return "Downloads and backups: not measured yet";
  return "Downloads " + size(use.Downloads) + std::string(kStorageSeparator) + "Backups " +
         size(use.Backups);
}

std::string leagueKeyLine(const AppSnapshot& s) {
  if (s.Signing.Signed) {
    return "League key " + toUpperAscii(s.Signing.KeyID) + "   •   content signed, sequence " +
           std::to_string(s.Signing.Sequence);
  }
  if (auto configured = configuredKeys(s.Config, s.Config.ManifestURL); !configured.empty()) {
    return "League key " + toUpperAscii(leagueKeyIDOf(configured.front())) +
           "   •   trusted from the next refresh";
  }
  return "League key: none   •   the league's content is not signed";
}

void Painter::drawSettings() {
  const int s = ui_.scroll;
  text(280, 125 - s, W - 310, 25, "CLIENT CONFIGURATION", 12, true, colAccentBright);
  text(280, 160 - s, W - 310, 48, "Configuration", 30, true, colText);
  text(280, 213 - s, W - 310, 27, "Set your AMS2 game directory and the KRV update server.", 13,
       false, colTextMuted);

  visualPanel("card", {280, 251 - s, W - 30, 403 - s}, 10, colPanel, colBorder);
  text(300, 268 - s, W - 340, 30, "Automobilista 2 installation", 17, true, colText);
  text(300, 301 - s, W - 340, 23, "Select the folder containing AMS2.exe or AMS2AVX.exe", 12, false,
       colTextMuted);
  registerField(Field::Path, pathFieldRect(W, s));
  button({W - 283, 342 - s, W - 159, 376 - s}, "VERIFY ALL", false, Action::VerifyAll);
  button({W - 149, 342 - s, W - 50, 376 - s}, "BROWSE", false, Action::Browse);

  // The address, then the league key in force with PASTE KEY as a row of
  // its own, spaced as the rows of the storage panel are.
  visualPanel("card", {280, 420 - s, W - 30, 587 - s}, 10, colPanel, colBorder);
  text(300, 434 - s, W - 340, 30, "KRV Updates Server", 17, true, colText);
  text(300, 469 - s, W - 340, 22,
       "HTTPS manifest.json published in Ostrel. Files are checked using SHA-256.", 12, false,
       colTextMuted);
  registerField(Field::URL, urlFieldRect(W, s));
  text(300, 552 - s, W - 500, 22, leagueKeyLine(s_), 11, false, colTextMuted);
  button({W - 169, 551 - s, W - 50, 575 - s}, "PASTE KEY", false, Action::PasteKey);

  button({298, 601 - s, 328, 625 - s}, ui_.autoCheck ? "✓" : "", false, Action::AutoCheck);
  text(338, 601 - s, 350, 24, "Automatically check for updates on startup", 11, false,
       colTextMuted);

  button({280, 639 - s, 465, 681 - s}, "SAVE SETTINGS", true, Action::Save);
  button({477, 639 - s, 667, 681 - s}, "TEST CONNECTION", false, Action::SaveRefresh);

  // What the data folder holds, and how much of it the client keeps.
  visualPanel("card", {280, 697 - s, W - 30, 807 - s}, 10, colPanel, colBorder);
  text(300, 711 - s, W - 340, 30, "Storage", 17, true, colText);
  // The sizes on one line where they fit beside CLEAN UP, else one to a line.
  const std::string storage = storageLine(s_.Storage);
  const int room = W - 479;
  const std::size_t bullet = storage.find(kStorageSeparator);
  if (ui_.measureText(storage, 12, false) <= room || bullet == std::string::npos) {
    text(300, 743 - s, room, 22, storage, 12, false, colTextMuted);
  } else {
    text(300, 737 - s, room, 17, storage.substr(0, bullet), 12, false, colTextMuted);
    text(300, 754 - s, room, 17, storage.substr(bullet + kStorageSeparator.size()), 12, false,
         colTextMuted);
  }
  button({W - 169, 717 - s, W - 50, 751 - s}, "CLEAN UP", false, Action::CleanUp);
  text(300, 773 - s, 300, 24, "Keep the backups of the last installs of each package:", 11, false,
       colTextMuted);
  button({610, 771 - s, 640, 795 - s}, "−", false, Action::KeepFewer);
  txt({644, 771 - s, 684, 795 - s}, std::to_string(ui_.keepBackups), 12, true, colText,
      kTextCentred);
  button({688, 771 - s, 718, 795 - s}, "+", false, Action::KeepMore);

  text(280, 822 - s, W - 330, 28, "SAFE INSTALLATION", 13, true, {104, 214, 168});
  lines(280, 852 - s, W - 330, 16, kSettingsNoteLines,
        "Automatic installation is restricted to permitted AMS2 liveries/UserData paths. Original "
        "files are backed up before overwrite. Car and track mods require manual installation.",
        12, false, colTextMuted);
}

}  // namespace krv::ui
