// The window's state and its portable logic: the clickable regions, hover,
// press and click, wheel scrolling with its limit, the page switch, the
// message line, and the drawing of every page through a Canvas. The
// Windows layer feeds it client coordinates, button events and wheel
// deltas, and carries out what it asks of the window system through a
// WindowHost.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/version.h"
#include "core/app/app.h"
#include "core/format/manifest.h"
#include "core/jobs/snapshot.h"
#include "ui/action.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"
#include "ui/geometry.h"
#include "ui/message_fit.h"
#include "ui/scale.h"
#include "ui/text_fit.h"

namespace krv::ui {

// One clickable region. Equal when the rectangle, action and argument are.
struct nHit {
  nRect R;
  ui::Action Action = ui::Action::None;
  std::string Arg;
  bool operator==(const nHit&) const = default;
};

// The two edit fields of the settings page, as stops of the focus order.
enum class Field { None, Path, URL };

// One stop of the keyboard's focus order: a control that a click can act
// on, or an edit field. Registered while painting, in drawing order, which
// is reading order: the sidebar, the header band, the page's controls, the
// job panel's CANCEL. The title bar's minimise and close are left out
// (Alt+Space and Alt+F4 cover them).
struct FocusStop {
  nRect R;  // as drawn, not cut to the visible part of the content
  ui::Action Action = ui::Action::None;
  std::string Arg;
  int Nth = 0;  // among earlier stops with the same action and argument
  ui::Field Field = ui::Field::None;
  bool InContent = false;  // scrolls with the page
};

// The focused stop, by what stays the same from one paint to the next.
struct FocusKey {
  ui::Action Action = ui::Action::None;
  std::string Arg;
  int Nth = 0;
  ui::Field Field = ui::Field::None;
  bool empty() const { return Action == ui::Action::None && Field == ui::Field::None; }
  bool operator==(const FocusKey&) const = default;
};

// The keys the window acts on (Alt+F4 and Alt+Space are the system's).
enum class Key { Tab, Enter, Space, F5, Escape, PageUp, PageDown, Home, End, Up, Down };

// The keys an edit field hands to the window logic: Ctrl+A, and Enter.
enum class FieldKey { SelectAll, Enter };

// The focus ring's colour: no other drawing uses it.
inline constexpr Rgb colFocus{255, 209, 102};

// The answer that Enter gives to a question.
enum class Answer { Yes, No };

// What the window logic needs from the window system. Calls that concern
// the edit fields do nothing while the fields do not exist.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Asks for a paint of the whole window; any thread.
  virtual void redraw() = 0;
  virtual void showEdits(bool show) = 0;
  // Places the two fields; only their parts inside `visible` show.
  virtual void moveEdits(nRect path, nRect url, nRect visible) = 0;
  // Pointer capture from a press until its release.
  virtual void captureMouse() = 0;
  virtual void releaseMouse() = 0;
  // Asks for one notification when the pointer leaves the window.
  virtual void trackMouseLeave() = 0;

  // The window system's side of the actions. The defaults stand for a
  // window without these abilities (no fields, no boxes, no shell).
  virtual void minimize() {}
  // Destroys the window, which ends the message loop.
  virtual void destroy() {}
  // The game folder field's and the manifest address field's texts.
  virtual std::string pathText() { return {}; }
  virtual std::string urlText() { return {}; }
  virtual void setPathText(const std::string& text) { (void)text; }
  // The modal install confirmation asking `question`; true for the answer
  // Yes. `byDefault` is the button that Enter presses: No for questions
  // whose Yes undoes or deletes, so that a key meant for something else
  // cannot agree to them.
  virtual bool confirmInstall(const std::string& question, Answer byDefault = Answer::Yes) {
    (void)question;
    (void)byDefault;
    return false;
  }
  // A modal question with its caption; true for the answer Yes.
  virtual bool askYesNo(const std::string& caption, const std::string& question,
                        Answer byDefault = Answer::Yes) {
    (void)caption;
    (void)question;
    (void)byDefault;
    return false;
  }
  // Hands an address to the user's default handler; false when that failed.
  virtual bool openURL(const std::string& url) {
    (void)url;
    return false;
  }
  // The keyboard focus into an edit field, or back to the window for none.
  virtual void focusField(Field field) { (void)field; }
  // Selects the whole text of an edit field.
  virtual void selectAll(Field field) { (void)field; }
  // The keyboard focus back into a field as it was left, its caret and
  // selection kept.
  virtual void returnFocus(Field field) { focusField(field); }
  // The modal question before Esc cancels the running job; true for Yes.
  virtual bool confirmCancel(const std::string& question) {
    (void)question;
    return false;
  }
  // The folder picker, modal to the window (which keeps painting): the
  // chosen folder, or "Folder selection cancelled".
  virtual Result<std::string> pickFolder() { return fail("Folder selection cancelled"); }
  // The text on the clipboard; none when it holds no text.
  virtual std::optional<std::string> clipboardText() { return std::nullopt; }
};

// What the actions start and change outside the window: the App's jobs,
// settings and background work.
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;
  // `confirmed`: what the driver said yes to; `place`: the championship's
  // place in the manifest (see App::launchJob).
  virtual Status launchJob(JobKind kind, const std::string& id,
                           const std::optional<std::vector<PackageRef>>& confirmed, int place) = 0;
  // False when no job was running to be cancelled.
  virtual bool cancelJob() = 0;
  // Replaces the whole configuration under the App's write lock, then
  // writes config.json.
  virtual Status storeConfig(const Config& config) = 0;
  // Stores the settings with a league key the driver pasted for `address`,
  // which then replaces the keys in force for that league (App's trust
  // state; a target without one only stores the settings).
  virtual Status storeLeagueKey(const Config& config, const std::string& address) {
    (void)address;
    return storeConfig(config);
  }
  // Background tasks: a refresh with a 60-second deadline whose result goes
  // to setError, a scan of every package, and the full check (a scan that
  // reads and hashes every listed file again). A scan asked for while the
  // one asked for before still runs starts nothing (App::requestScan): the
  // ticket names the scan that answers.
  virtual void startRefresh() = 0;
  virtual ScanTicket startScan() = 0;
  virtual ScanTicket startFullCheck() = 0;
  // The look at the game folder and the downloads (App::checkLocal), in
  // the background.
  virtual void startLocalCheck() {}
  virtual std::string downloadPath(const Package& pkg) = 0;
  virtual std::string downloadDir(const Package& pkg) = 0;
  // The update of the client itself (core/jobs/self_update.h): the record
  // the setup left when it went back to this version, taken; the trial of
  // this version marked good once the window is up and its first refresh
  // has ended (or at once when it starts none).
  virtual std::optional<std::string> takeWentBack() { return std::nullopt; }
  virtual void startedWithoutRefresh() {}
};

// How often a configured game folder that is not ready (a share not yet
// connected, a drive not yet mounted at start) is looked at again.
inline constexpr std::chrono::seconds kLocalRecheck{15};

inline constexpr std::int32_t kMinDrawWidth = 880;
inline constexpr std::int32_t kMinDrawHeight = 570;

// The content area for a client size: the part that scrolls.
inline nRect contentArea(std::int32_t width, std::int32_t height) {
  return {251, 98, width - 1, height - 40};
}

// The two edit fields of the settings page, scrolled by `scroll`.
inline nRect pathFieldRect(std::int32_t width, std::int32_t scroll) {
  return {298, 342 - scroll, 298 + std::max(width - 591, 180), 342 - scroll + 34};
}
inline nRect urlFieldRect(std::int32_t width, std::int32_t scroll) {
  return {298, 507 - scroll, 298 + std::max(width - 346, 200), 507 - scroll + 34};
}

// The bottom of the settings page's content: the last line its note may
// take (three of 16 from 852), which is all it needs from 880 pixels of
// width up.
inline constexpr int kSettingsNoteLines = 3;
inline constexpr std::int32_t kSettingsBottom = 852 + 16 * kSettingsNoteLines + 1;

// The settings' storage line: the sizes of Downloads and Backups.
std::string storageLine(const StorageUse& use);
// The Configuration page's line about the league key in force.
std::string leagueKeyLine(const AppSnapshot& s);

// The job panel, drawn over the content's lower part while a job runs.
inline nRect jobPanelRect(std::int32_t width, std::int32_t height) {
  return {267, height - 154, width - 15, height - 54};
}

// The message line: just above the footer, or above the job panel while a
// job runs, so that neither hides the other.
inline nRect messageRect(std::int32_t width, std::int32_t height, bool jobActive) {
  if (jobActive) return {270, height - 212, width - 24, height - 162};
  return {270, height - 98, width - 24, height - 48};
}

// The question Esc asks before it cancels the running job.
inline constexpr const char* kCancelQuestion =
    "Cancel the running operation? A download keeps what it has fetched for the next "
    "attempt; an installation in progress is rolled back.";
// The question before CLEAN UP applies the retention rules, keeping the
// backups of the last `keep` installs of each package (the count the page
// shows, saved or not): the job keeps that count.
std::string cleanUpQuestion(int keep);
// Why the window stays open while a job runs, naming what the job is doing.
// Without a cancel to offer, it asks to let the job finish.
std::string closeRefusal(const Job& job, bool cancellable = true);

// Over the OPEN FILES button of a downloaded package that the driver
// installs by hand.
inline constexpr const char* kInstallByHand = "Install by hand:";

// The install confirmation's question. `packages` 0 asks about the one
// package of a card; more ask about that many packages at once.
std::string installQuestion(int packages = 0);
// The question for the one package of a card, naming it and its version.
std::string installQuestion(const Package& pkg);
// The question before UPDATE ALL of the championship: the packages it
// installs (names and versions, the first five), the install question,
// then the manual packages it leaves and the packages that overwrite each
// other, which it leaves out.
std::string updateAllQuestion(const Championship& ship, const ScanMap& scans);

// The full check's confirmation: how much it will read, as the last scan
// found the game folder (or, before any scan, as the manifest lists it).
std::string fullCheckQuestion(const AppSnapshot& s);
// What the message line tells when a scan the driver started has ended:
// what it read, or that a newer scan superseded it (its results dropped,
// ScanReport::Current false).
std::string scanDoneText(const ScanReport& report);
inline constexpr const char* kFullCheckSuperseded =
    "The full check was superseded by a newer scan: press VERIFY ALL again to read every file.";
inline constexpr const char* kCheckingServer = "Checking KRV update server...";
inline constexpr const char* kScanSuperseded =
    "The check of the files was superseded by a newer scan.";
// The confirmation of RESTORE PREVIOUS (all false) or REMOVE for a
// package with this history, naming the package (`name`) and its last
// installed version; it asks "anyway" after a restore that left changed
// files. Each has a title of its own.
std::string undoQuestion(bool all, const PackageHistory& history, const std::string& name);
inline constexpr const char* kRestoreTitle = "Restore the previous version";
inline constexpr const char* kRemoveTitle = "Remove a package";

// How a message looks: successes and information in the line's green,
// errors and refusals in the danger red.
enum class MsgKind { Info, Error };

// The window's place and size on start, in screen pixels: the usual
// 1190 x 790 at (100, 78), both at the display scale, when that fits the
// work area of its monitor; otherwise shrunk to fit it, not below the
// smallest drawable size, and moved inside it.
nRect initialPlacement(nRect workArea, Scale scale = {});

// A monitor as the window sees it: its work area in screen pixels and its
// DPI. The primary monitor comes first.
struct Monitor {
  nRect work;
  int dpi = kBaseDpi;
};

// Where the window saved at its last close comes back, in screen pixels
// (its restored rectangle; a maximised window is maximised on the monitor
// that holds it): on the monitor it overlaps most, its size carried from
// the DPI it was saved at to that monitor's, shrunk to the work area but
// not below the smallest drawable size, and moved inside the work area.
// A place on a monitor that is gone comes back centred on the primary.
nRect restorePlacement(const WindowPlace& saved, const std::vector<Monitor>& monitors);

// The frame hit test of the borderless window: x, y relative to the window's
// top-left corner, W and H its size, clientWidth the client width. Gives a
// WM_NCHITTEST code. A maximised window has no borders to size it by.
int frameHitTest(int x, int y, int W, int H, std::int32_t clientWidth, bool maximized = false);

// The width of a championship tab for a name.
std::int32_t tabWidth(std::string_view name);

class nUI {
 public:
  using Clock = std::chrono::steady_clock;
  using ShipFilter =
      std::function<std::vector<Championship>(const std::vector<Championship>&, int year)>;
  using VersionCheck = std::function<bool(std::string_view latest, std::string_view current)>;

  nUI(WindowHost& host, std::function<AppSnapshot()> snapshot);

  // Window state.
  std::int32_t width = 1190;
  std::int32_t height = 790;
  std::string page = "dashboard";
  std::string selected;
  // The selected championship's place in the manifest (ids may repeat);
  // -1 until chosen. A tab or entry's Choose argument is that place.
  int selectedPlace = -1;
  std::int32_t scroll = 0;
  std::vector<nHit> hits;
  // The boxes of the cut texts of the last paint, as far as the pointer on
  // them brings up their whole text: the pointer coming onto one or leaving
  // it repaints, for the tooltip to show or go at once.
  std::vector<nRect> tipBoxes;
  std::string toast;
  Clock::time_point toastUntil{};
  MsgKind toastKind = MsgKind::Info;
  // The end of the last job has been taken note of (its cancel notice
  // shown); cleared while a job runs and when an action starts one.
  bool jobEndNoticed = false;
  // The JobEndOrder of the end noticed last.
  std::uint64_t jobEndOrder = 0;
  // The failure of a job that stands in the message line until the driver
  // dismisses it, a later failure replaces it, or a later job of the same
  // kind succeeds for the same package.
  struct JobFailure {
    JobKind kind = JobKind::Download;
    std::string packageID;
    std::string text;
    std::uint64_t order = 0;  // its JobEndOrder
  };
  std::optional<JobFailure> jobFailure;
  // The league key notice last shown ("Trusting the league key ...").
  std::string signingNoticed;
  // Set when the driver starts a scan: its number. Its report, once in, is
  // told in the message line, and this is cleared.
  std::optional<std::uint64_t> scanWatch;
  // Set when the driver starts a refresh: the manifest and the refresh
  // error's order as they stood. Once a newer manifest is scanned, what
  // it brought that needs an update is told, and this is cleared.
  struct RefreshWatch {
    std::shared_ptr<const Manifest> before;
    std::uint64_t errorOrder = 0;
    std::uint64_t refresh = 0;  // the refresh watched, as AppSnapshot counts them
  };
  std::optional<RefreshWatch> refreshWatch;
  // The last paint showed a job counting down to its next try: the window
  // repaints often enough for every second to show.
  bool countingDown = false;
  // What the start had to tell of a problem (an interrupted install not
  // yet undone, an install history ignored): it stands in the message line
  // in the error look, on a line of its own below any other message, until
  // clicked away or until what it tells of has ended (AppSnapshot's
  // NoticeOrder).
  std::string notice;
  bool autoCheck = false;
  // The settings' "keep backups of the last N installs", saved with them.
  int keepBackups = kKeepBackupsDefault;
  // What the Configuration page was filled with, or last saved: SAVE
  // SETTINGS writes only what the driver changed on it since, over the
  // settings in force (which the command line may have changed meanwhile).
  // None: every value on the page is written.
  std::optional<Config> pageShown;
  std::int32_t mouseX = 0;
  std::int32_t mouseY = 0;
  bool mouseInside = false;
  bool trackingMouse = false;
  nHit hover;
  nHit pressed;
  bool pressing = false;
  bool inContent = false;
  // The focus order registered by the last paint or layout, the focused
  // stop (none at start), and whether its ring shows: from the first Tab
  // on, until a click.
  std::vector<FocusStop> focusOrder;
  FocusKey focus;
  bool focusVisible = false;

  // Links to the rest of the program, replaceable for tests.
  std::function<AppSnapshot()> snapshot;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<int()> currentYear;
  ShipFilter visibleChampionships;
  VersionCheck isNewerClientVersion;
  // How wide a text is set, in layout units: the window measures with its
  // fonts at its scale; the estimate stands in elsewhere.
  MeasureText measureText = estimateTextWidth;
  // A package's icon, or none while it has no image (the card then shows
  // the kind's letters).
  std::function<const nBitmap*(const Package&)> packageIcon;
  // Told of every action (its word and argument) before it is carried out.
  std::function<void(const std::string&, const std::string&)> onAction;
  // Called at the first paint that shows a newly published manifest.
  std::function<void()> manifestArrived;
  // What the actions act on; none leaves the App's actions without effect.
  ActionTarget* target = nullptr;
  // The desktop helpers behind the actions, replaceable for tests.
  std::function<Status(const std::string& folder)> checkFolder;
  std::function<Result<std::string>()> browseFolder;
  std::function<Status(const std::string& path)> revealFile;
  std::function<Status(const std::string& path)> revealFolder;
  // Whether a download is (still) at its place in the store.
  std::function<bool(const std::string& path)> downloadThere;

  void redraw();
  // Shows the text in the message line for 5 seconds, over any standing
  // error.
  void showMsg(std::string text, MsgKind kind = MsgKind::Info);
  void setPage(std::string name);
  void updateEditVisibility();
  // Places the edit fields for the current size and scroll, cut at the
  // content area and at what covers its lower part.
  void placeEdits();
  void placeEdits(const AppSnapshot& s);

  // Input, in client coordinates.
  nHit hitAt(std::int32_t x, std::int32_t y) const;
  void mouseMove(std::int32_t x, std::int32_t y);
  void mouseLeave();
  void leftDown(std::int32_t x, std::int32_t y);
  void leftUp(std::int32_t x, std::int32_t y);
  // The window lost the pointer capture before the release (another window
  // took it): the press is over without a click.
  void captureLost();
  // x, y relative to the window's top-left corner; delta in wheel units.
  // Steps too small for a pixel (precision touchpads) add up.
  void wheel(std::int32_t x, std::int32_t y, std::int32_t delta);
  void resize(std::int32_t w, std::int32_t h);
  // A click's behaviour (actions.cpp).
  void action(ui::Action what, const std::string& arg);
  void refreshAsync();
  void scanAsync();
  // The window's first steps: the start-up notice (standing when it tells
  // of a problem, else shown for its 5 seconds), then the start-up refresh
  // when `refresh`, whose routine status replaces neither.
  void start(std::string startNotice, bool problem, bool refresh);
  // The same once the start-up recovery has ended, with the snapshot's
  // notice: at once when no job runs, else at the first tick that finds
  // none running. Called when the window has been made.
  void startAfterRecovery(bool refresh);
  // A turn of the window's repaint timer, which comes whether or not the
  // window is shown (a window started minimised gets no paint).
  void tick();

  // Keyboard (keyboard.cpp). A key the window acts on; false for one it
  // leaves to the system. `repeat`: the key's auto-repeat while held.
  bool keyDown(Key key, bool shift, bool ctrl, bool repeat = false);
  // A key in an edit field: Ctrl+A selects the field's whole text; Enter
  // saves the settings as SAVE SETTINGS does, with its checks and messages
  // (a held Enter saves once). True when the key was taken.
  bool fieldKeyDown(Field field, FieldKey key, bool repeat = false);
  // An edit field got or lost the keyboard focus (a click into it, another
  // window's box).
  void fieldFocused(Field field);
  void fieldBlurred(Field field);
  // The window lost the activation (minimised, another window chosen), or
  // got it back, or its frame got the keyboard focus: an edit field that
  // had the focus when the window was left takes it again.
  void windowDeactivated();
  void windowActivated();
  // The focused stop of the focus order; none when nothing has the focus.
  const FocusStop* focused() const;
  // After a paint: a focus whose control has gone moves to a sensible
  // place (the new page's navigation entry after a page change, else the
  // stop that took its place in the order).
  void keepFocus();
  // The regions and the focus order for the current state, without drawing.
  void layout();

  std::vector<Championship> activeShips(const AppSnapshot& s) const;
  // The places in the manifest of the championships shown, in order.
  std::vector<int> shipPlaces(const AppSnapshot& s) const;
  // The championships at those places.
  static std::vector<Championship> shipsAt(const AppSnapshot& s, const std::vector<int>& places);
  // The championship whose packages are listed, from the shown list and
  // their places; defaults `selected` when it names none of them.
  const Championship* selectedShip(const std::vector<Championship>& ships,
                                   const std::vector<int>& places);
  // The same choice without defaulting `selected`.
  const Championship* shownShip(const std::vector<Championship>& ships,
                                const std::vector<int>& places) const;
  std::int32_t maxScroll(const AppSnapshot& s) const;
  void clampScroll(const AppSnapshot& s);

  // What the message line shows now: a message of showMsg while it lasts
  // (with the standing notice below it), else the newer of the two
  // standing errors (the refresh error, the error of a failed, not
  // cancelled, job; the refresh error on a tie), beside the standing
  // notice when there is one; none when nothing stands.
  struct MessageLine {
    std::string text;
    MsgKind kind = MsgKind::Info;
    bool notice = false;  // the standing notice: a click dismisses it
    // Beside the notice, the standing error, on a line of its own.
    std::string second{};
    bool jobFailure = false;  // the standing failure of a job: a click dismisses it
  };
  std::optional<MessageLine> messageLine(const AppSnapshot& s) const;
  // The message line's lines as fitted lately: a message stands through
  // many paints.
  FitCache messageFits;
  // The top of what covers the content area's lower part (the message
  // line, the job panel); the content area's bottom when nothing does.
  std::int32_t coverTop(const AppSnapshot& s) const;
  // Takes note of a job that has ended since the last look: a cancelled one
  // shows "Operation cancelled" once.
  void noticeJobEnd(const AppSnapshot& s);
  // Shows once that a refresh trusted the league's key on first use.
  void noticeSigning(const AppSnapshot& s);
  // Takes the start's notice anew when the App has revised it.
  void noticeRevised(const AppSnapshot& s);
  // Tells in the message line what the scan the driver started did, once
  // its report is in.
  void noticeScanEnd(const AppSnapshot& s);
  // Tells what the refresh the driver started found, once it has ended
  // with a manifest whose new packages are scanned: "2 packages have
  // updates". A refresh that found nothing new tells nothing.
  void noticeRefreshEnd(const AppSnapshot& s);

  // Paints the whole window from a fresh snapshot.
  void draw(Canvas& canvas);
  void paint(Canvas& canvas, const AppSnapshot& s);

 private:
  // The steps of the longer actions; false where the action stopped early.
  void save(bool thenRefresh);
  void browse();
  bool reveal(const std::string& id);
  void releaseLink();
  // UPDATE CLIENT: the confirmation and the job, which downloads the setup
  // and starts it; the window closes once it has been started.
  void updateClient();
  void handOverUpdate(const AppSnapshot& s);
  void install(const std::string& id);
  void updateAll(const std::string& shipID);
  void verifyAll();
  // PASTE KEY: the key on the clipboard, trusted for the address in force.
  void pasteKey();
  // RESTORE PREVIOUS (all false) and REMOVE of a card.
  void undo(bool all, const std::string& id);
  Status launch(Action what, JobKind kind, const std::string& id,
                const std::optional<std::vector<PackageRef>>& confirmed = std::nullopt,
                int place = -1);
  // The package of that id on a card of the last paint (the championship
  // it listed), as it was painted; none when no card showed it.
  const Package* paintedPackage(const std::string& id) const;
  // The championship whose cards the last paint listed; none before.
  const Championship* paintedShip() const;
  // A click on the action that started the job still running: a repeat.
  bool repeatOfRunning(Action what, const std::string& arg);
  // Keyboard steps.
  void moveFocus(int step);
  void setFocus(const FocusStop& stop, bool visible);
  void scrollIntoView(const FocusStop& stop);
  bool scrollKey(Key key);
  void switchPage(int step);
  bool escape();

  WindowHost& host_;
  // The focus as the driver last saw it: set where the driver moved it
  // and by every paint that drew its ring. Enter and Space act only while
  // the focus is still there.
  FocusKey seenFocus_;
  // A layout pass is under way (it draws nothing).
  bool layingOut_ = false;
  // The field that lost the focus to another window, and the one to give
  // it back to when the window is activated again.
  Field blurred_ = Field::None;
  Field restoreField_ = Field::None;
  // Where the focus was last found in the order, and on which page.
  int focusIndex_ = -1;
  std::string focusPage_;
  // The stops that stood before the focus there, nearest first.
  std::vector<FocusKey> focusTrail_;
  // The job action last started, and its argument.
  Action launchedAction_ = Action::None;
  std::string launchedArg_;
  // Wheel units not yet turned into pixels.
  std::int32_t wheelRest_ = 0;
  // The manifest of the last paint.
  std::shared_ptr<const Manifest> painted_;
  // What the last paint showed: its state, and the championship whose
  // cards it listed. The job buttons act on this, not on a newer state the
  // driver has not seen.
  AppSnapshot shown_;
  std::string shownShip_;
  int shownPlace_ = -1;
  bool hasShown_ = false;
  // When a game folder that was not ready is looked at again.
  Clock::time_point nextLocalCheck_{};
  // startAfterRecovery's refresh while the start waits.
  std::optional<bool> startPending_;
  // UPDATE CLIENT started the running job.
  bool updating_ = false;
  // The revision of the App's notice that `notice` was taken from.
  std::uint64_t noticeOrder_ = 0;
  void startWhenReady(const AppSnapshot& s);
};

}  // namespace krv::ui
