// The settings page. It never scrolls, so its positions are absolute; the
// two edit fields are real child windows placed by placeEdits.
#include "ui/painter.h"

namespace krv::ui {

void Painter::drawSettings() {
  text(280, 125, W - 310, 25, "CLIENT CONFIGURATION", 12, true, colAccentBright);
  text(280, 160, W - 310, 48, "Configuration", 30, true, colText);
  text(280, 213, W - 310, 27, "Set your AMS2 game directory and the KRV update server.", 13, false,
       colTextMuted);

  visualPanel("card", {280, 251, W - 30, 403}, 10, colPanel, colBorder);
  text(300, 268, W - 340, 30, "Automobilista 2 installation", 17, true, colText);
  text(300, 301, W - 340, 23, "Select the folder containing AMS2.exe or AMS2AVX.exe", 12, false,
       colTextMuted);
  button({W - 149, 342, W - 50, 376}, "BROWSE", false, Action::Browse);

  visualPanel("card", {280, 420, W - 30, 570}, 10, colPanel, colBorder);
  text(300, 434, W - 340, 30, "KRV Updates Server", 17, true, colText);
  text(300, 469, W - 340, 22,
       "HTTPS manifest.json published in Ostrel. Files are checked using SHA-256.", 12, false,
       colTextMuted);

  button({298, 574, 328, 598}, ui_.autoCheck ? "✓" : "", false, Action::AutoCheck);
  text(338, 574, 350, 24, "Automatically check for updates on startup", 11, false, colTextMuted);

  button({280, 612, 465, 654}, "SAVE SETTINGS", true, Action::Save);
  button({477, 612, 667, 654}, "TEST CONNECTION", false, Action::SaveRefresh);

  text(280, 665, W - 330, 28, "SAFE INSTALLATION", 13, true, {104, 214, 168});
  txt({280, 695, W - 50, 1450},
      "Automatic installation is restricted to permitted AMS2 liveries/UserData paths. Original "
      "files are backed up before overwrite. Car and track mods require manual installation.",
      12, false, colTextMuted, kTextWordBreak);
}

}  // namespace krv::ui
