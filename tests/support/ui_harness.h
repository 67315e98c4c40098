// A window logic under test: a host that counts what the logic asks of the
// window system, a settable clock and snapshot, and manifest builders.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/jobs/snapshot.h"
#include "ui/nui.h"
#include "ui/recording_canvas.h"

namespace krv::test {

struct FakeHost : ui::WindowHost {
  int redraws = 0;
  int captures = 0;
  int releases = 0;
  int leaveRequests = 0;
  std::vector<bool> editShows;
  struct EditMove {
    ui::nRect path, url, visible;
  };
  std::vector<EditMove> editMoves;

  void redraw() override { ++redraws; }
  void showEdits(bool show) override { editShows.push_back(show); }
  void moveEdits(ui::nRect path, ui::nRect url, ui::nRect visible) override {
    editMoves.push_back({path, url, visible});
  }
  void captureMouse() override { ++captures; }
  void releaseMouse() override { ++releases; }
  void trackMouseLeave() override { ++leaveRequests; }

  // The actions' side of the window system.
  int minimized = 0;
  int destroyed = 0;
  std::string pathField;
  std::string urlField;
  bool answerYes = false;
  std::vector<std::string> questions;
  bool openSucceeds = true;
  std::vector<std::string> opened;

  void minimize() override { ++minimized; }
  void destroy() override { ++destroyed; }
  std::string pathText() override { return pathField; }
  std::string urlText() override { return urlField; }
  std::optional<std::string> clipboard;
  std::optional<std::string> clipboardText() override { return clipboard; }
  void setPathText(const std::string& text) override { pathField = text; }
  // Runs while the question is open (as a refresh or a scan that ends then).
  std::function<void()> whileAsking;
  // The answer of Enter for each question, in the order asked.
  std::vector<ui::Answer> defaults;
  bool confirmInstall(const std::string& question, ui::Answer byDefault) override {
    questions.push_back(question);
    defaults.push_back(byDefault);
    if (whileAsking) whileAsking();
    return answerYes;
  }
  bool askYesNo(const std::string& caption, const std::string& question,
                ui::Answer byDefault) override {
    questions.push_back(caption + ": " + question);
    defaults.push_back(byDefault);
    return answerYes;
  }
  bool openURL(const std::string& address) override {
    opened.push_back(address);
    return openSucceeds;
  }

  // The keyboard's side.
  std::vector<ui::Field> fieldFocus;
  bool answerCancel = false;
  std::vector<std::string> cancelQuestions;
  void focusField(ui::Field field) override { fieldFocus.push_back(field); }
  std::vector<ui::Field> selectedAll;
  void selectAll(ui::Field field) override { selectedAll.push_back(field); }
  // Given back as left: recorded with the others, and counted.
  int returned = 0;
  void returnFocus(ui::Field field) override {
    fieldFocus.push_back(field);
    ++returned;
  }
  bool confirmCancel(const std::string& question) override {
    cancelQuestions.push_back(question);
    return answerCancel;
  }
};

struct Click {
  std::string action;
  std::string arg;
  bool operator==(const Click&) const = default;
};

// The logic with every link to the rest of the program under the test's
// control: the snapshot is `snap`, time stands still until moved, and no
// championship is filtered out.
class UiHarness {
 public:
  UiHarness();
  FakeHost host;
  AppSnapshot snap;
  ui::nUI ui;
  ui::nUI::Clock::time_point clock{std::chrono::hours(1000)};
  std::vector<Click> clicks;

  // Paints at the current state and gives what was drawn.
  ui::RecordingCanvas paint();
  // Press and release at a point.
  void click(int x, int y);
  // The regions of a given action, in registration order.
  std::vector<ui::nHit> hitsOf(const std::string& action) const;
  const ui::nHit* hit(const std::string& action, const std::string& arg = "") const;
};

Package makePackage(const std::string& id, const std::string& kind = "skinpack", int files = 1);
Championship makeShip(const std::string& id, const std::string& name, int packages);
std::shared_ptr<const Manifest> makeManifest(std::vector<Championship> ships);

}  // namespace krv::test
