// The window's frame around the page: backgrounds, title bar, sidebar,
// header band, footer, the job panel and the message line.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "core/jobs/self_update.h"
#include "ui/message_fit.h"
#include "ui/painter.h"
#include "ui/text_fit.h"

namespace krv::ui {

void nUI::draw(Canvas& canvas) { paint(canvas, snapshot()); }

void nUI::paint(Canvas& canvas, const AppSnapshot& s) {
  if (layingOut_) {
    // A layout pass registers the regions and stops of what is on screen;
    // it starts nothing and replaces nothing that was shown.
    if (width >= kMinDrawWidth && height >= kMinDrawHeight) Painter(*this, canvas, s).run();
    return;
  }
  // A configured game folder not found ready is looked at again now and
  // then, off the window thread, until it is.
  if (target && !s.AMS2Ready && !s.Config.AMS2Path.empty() && !s.Job.Active) {
    const auto t = now();
    if (nextLocalCheck_ == Clock::time_point{}) {
      nextLocalCheck_ = t + kLocalRecheck;
    } else if (t >= nextLocalCheck_) {
      nextLocalCheck_ = t + kLocalRecheck;
      target->startLocalCheck();
    }
  }
  if (s.Manifest != painted_) {
    painted_ = s.Manifest;
    if (painted_ && manifestArrived) manifestArrived();
  }
  // Too small to lay out: draw nothing and keep the last regions clickable.
  if (width < kMinDrawWidth || height < kMinDrawHeight) return;
  Painter painter(*this, canvas, s);
  painter.run();
  // After the paint, which defaulted the selection.
  shown_ = s;
  shownShip_ = selected;
  shownPlace_ = selectedPlace;
  hasShown_ = true;
  // A ring on screen shows the driver where the keys act; one cut away
  // with its control outside the view shows nothing.
  if (focusVisible && painter.ringInView()) seenFocus_ = focus;
}

void Painter::run() {
  ui_.noticeJobEnd(s_);
  ui_.noticeRevised(s_);
  ui_.noticeScanEnd(s_);
  ui_.noticeRefreshEnd(s_);
  ui_.countingDown = s_.Job.Active && s_.Job.Message.find(", retrying in ") != std::string::npos;
  ui_.noticeSigning(s_);
  coverTop_ = ui_.coverTop(s_);
  ui_.clampScroll(s_);
  ui_.hits.clear();
  ui_.tipBoxes.clear();
  ui_.focusOrder.clear();
  ui_.inContent = false;
  // The fields follow the scroll and what covers the content.
  if (ui_.page == "settings") ui_.placeEdits(s_);
  backgrounds();
  titleBar();
  sidebar();
  c_.gradientRect({251, 46, W, H - 39}, {15, 29, 48}, false, {8, 17, 32});
  headerBand();
  content();
  // After the content, whose foot it needs, in the band that none covers.
  drawRacingRibbon(W, H);
  footer();
  jobAndMessages();
  ringInView_ = focusRing();
  // Last: the whole text of a cut label is over everything, the ring too.
  tooltip();
}

void Painter::backgrounds() {
  c_.fill({0, 0, W, H}, colBackground);
  c_.gradientRect({0, 46, 250, H}, {17, 32, 54}, false, {8, 18, 34});
  c_.gradientRect({0, 0, W, 46}, {22, 37, 59}, true, {13, 25, 43});
  c_.line(0, 45, W, 45, {60, 83, 116}, 1);
  c_.line(249, 46, 249, H, {45, 63, 91}, 1);
}

void Painter::titleBar() {
  c_.rounded({16, 10, 45, 37}, 6, {222, 36, 65}, {255, 92, 110});
  txt({17, 10, 44, 37}, "KRV", 11, true, colWhite, kTextCentred);
  text(55, 8, 400, 31, "KRV Client  —  Korvane", 14, true, colText);
  button({W - 96, 9, W - 60, 37}, "—", false, Action::Min);
  button({W - 51, 9, W - 14, 37}, "×", true, Action::Close);
}

void Painter::sidebar() {
  nativeBrand();
  text(23, 176, 210, 19, "WORKSPACE", 10, true, colTextDim);
  naviSized(15, 211, 220, 39, "▦   Dashboard", ui_.page == "dashboard", Action::Page, "dashboard");
  naviSized(15, 255, 220, 39, "▦   Championships", ui_.page == "championships", Action::Page,
            "championships");
  naviSized(15, 299, 220, 39, "⚙   Configuration", ui_.page == "settings", Action::Page,
            "settings");
  c_.line(19, 355, 231, 355, colBorder, 1);
  text(23, 368, 215, 22, "ACTIVE CHAMPIONSHIPS", 10, true, colTextDim);
  // Entries stop before one would reach below the status line; when some
  // are left out, the last place that fits tells how many and opens the
  // championships page, whose tabs list them all.
  const int fit = std::max((H - 67 - 427) / 33 + 1, 0);
  const int count = static_cast<int>(ships_.size());
  const int shown = count > fit ? fit - 1 : count;
  for (int i = 0; i < shown; ++i) {
    const auto& ship = ships_[static_cast<std::size_t>(i)];
    naviSized(20, 397 + 33 * i, 213, 30, "⚑   " + ship.Name,
              chosen(static_cast<std::size_t>(i)) && ui_.page == "championships", Action::Choose,
              std::to_string(places_[static_cast<std::size_t>(i)]));
  }
  if (shown >= 0 && shown < count) {
    naviSized(20, 397 + 33 * shown, 213, 30, "+" + std::to_string(count - shown) + " more", false,
              Action::Page, "championships");
  }
  c_.line(20, H - 66, 230, H - 66, colBorder, 1);
  // The status light tells what the last refresh found: nothing yet, the
  // update server answering, or a failure.
  const char* status = "OSTREL NOT CHECKED";
  Rgb dot = colTextDim, words = colTextMuted;
  if (!s_.Error.empty()) {
    status = "OSTREL CHECK FAILED";
    dot = words = colWarning;
  } else if (s_.Manifest) {
    status = "CONNECTED TO OSTREL";
    dot = {23, 182, 113};
  }
  c_.rounded({25, H - 43, 34, H - 34}, 5, dot, dot);
  text(44, H - 50, 191, 30, std::string(status) + "   v" + kClientVersion, 10, true, words);
  // Under it, whether the league's content in force came signed.
  if (s_.Manifest) {
    const std::string signing = s_.Signing.Signed
                                    ? "CONTENT SIGNED · KEY " + toUpperAscii(s_.Signing.KeyID)
                                    : std::string("CONTENT NOT SIGNED");
    // The key's name stays whole: a smaller face where the line is long.
    text(44, H - 24, 191, 18, signing, fitSize(signing, 191, 9, 7, false, ui_.measureText), false,
         colTextDim);
  }
}

void Painter::headerBand() {
  c_.gradientRect({251, 46, W, 97}, {18, 32, 53}, true, {12, 25, 44});
  // The breadcrumb names the page as its navigation entry and title do.
  const std::string crumb =
      "KORVANE     /     " + (ui_.page == "settings" ? "CONFIGURATION" : toUpperAscii(ui_.page));
  // A release of the league's verified statement is offered for the
  // client to install itself; the manifest's own record only links to its
  // page.
  const auto signedRelease = offeredRelease(s_.Signing, kClientVersion);
  const bool newClient = signedRelease || (s_.Manifest && ui_.isNewerClientVersion &&
                                           ui_.isNewerClientVersion(
                                               s_.Manifest->Client.LatestVersion, kClientVersion));
  if (newClient && W - 482 < 280 + 240) {
    // Below 1002 pixels the new-client button would cover the breadcrumb,
    // which moves up into the title bar, after the window's title.
    text(465, 8, std::min(240, W - 104 - 465), 31, crumb, 11, true, colTextMuted);
  } else {
    text(280, 55, 240, 34, crumb, 11, true, colTextMuted);
  }
  c_.rounded({W - 271, 57, W - 68, 87}, 15, {24, 41, 61}, colBorder);
  if (ams2Ready()) {
    txt({W - 271, 57, W - 68, 87}, "● AMS2 DIRECTORY READY", 10, true, {105, 224, 176},
        kTextCentred);
  } else {
    txt({W - 271, 57, W - 68, 87}, "● AMS2 NOT CONFIGURED", 10, true, colTextMuted, kTextCentred);
  }
  if (signedRelease) {
    button({W - 482, 57, W - 280, 87}, "UPDATE CLIENT", true, Action::ClientUpdate);
  } else if (newClient) {
    button({W - 482, 57, W - 280, 87}, "NEW CLIENT v" + s_.Manifest->Client.LatestVersion, true,
           Action::ClientRelease);
  }
  button({W - 57, 57, W - 23, 87}, "↻", false, Action::Refresh);
}

void Painter::content() {
  const nRect area = contentArea(W, H);
  c_.saveClip();
  c_.intersectClip(area);
  ui_.inContent = true;
  if (ui_.page == "settings") {
    drawSettings();
  } else if (ui_.page == "championships") {
    drawChampionships();
  } else {
    drawDashboard();
  }
  ui_.inContent = false;
  c_.restoreClip();
}

void Painter::footer() {
  c_.fill({251, H - 39, W - 1, H}, {10, 22, 39});
  c_.line(250, H - 39, W, H - 39, {39, 58, 83}, 1);
  text(277, H - 33, 620, 27, "KORVANE RACING LEAGUE  •  AMS2 CONTENT UPDATER AND INSTALLER", 10,
       false, colTextDim);
  text(W - 190, H - 33, 160, 27, std::string("CLIENT ") + kClientVersion, 10, true, colTextMuted);
}

void Painter::jobAndMessages() {
  if (s_.Job.Active) job();
  // The message line never hides the job panel: while a job runs it stands
  // above it.
  const auto line = ui_.messageLine(s_);
  if (!line) return;
  const nRect r = messageRect(W, H, s_.Job.Active);
  if (line->kind == MsgKind::Error) {
    c_.rounded(r, 8, colDangerFill, colAccent);
  } else {
    c_.rounded(r, 8, {31, 63, 65}, {68, 128, 106});
  }
  // A message wider than the panel wraps to a second line in the smaller
  // size; what two lines cannot hold is shortened (a path in its middle,
  // its file name whole), never drawn past the panel.
  const int room = W - 320;
  auto measure = [this](int size) {
    return [this, size](std::string_view t) { return c_.textWidth(t, size, false); };
  };
  std::vector<std::string> lines;
  if (line->second.empty()) {
    if (c_.textWidth(line->text, 12, false) <= room) {
      plainText(r.Left + 15, r.Top + 8, room, 33, line->text, 12, false, colText);
    } else {
      lines = ui_.messageFits.fit(line->text, room, 2, c_.dpi(), measure(11));
    }
  } else {
    lines = ui_.messageFits.fit(line->text, room, 1, c_.dpi(), measure(11));
    for (const std::string& second :
         ui_.messageFits.fit(line->second, room, 1, c_.dpi(), measure(11))) {
      lines.push_back(second);
    }
  }
  if (lines.size() == 1 && line->second.empty()) {
    plainText(r.Left + 15, r.Top + 8, room, 33, lines[0], 11, false, colText);
    lines.clear();
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    plainText(r.Left + 15, r.Top + 4 + 21 * static_cast<int>(i), room, 21, lines[i], 11, false,
              colText);
  }
  if (line->notice || line->jobFailure) registerHit(r, Action::Dismiss, "");
}

void Painter::job() {
  const Job& j = s_.Job;
  visualPanel("card", jobPanelRect(W, H), 10, {24, 43, 64}, colBorder);
  // A clean-up has one stage, named as its button is.
  const std::string stage =
      j.Kind == JobKind::CleanUp ? "CLEAN UP" : toUpperAscii(stageWord(j.Stage));
  plainText(288, H - 143, W - 360, 25, stage + "   " + j.Message, 13, true, colText);
  c_.rounded({289, H - 105, W - 141, H - 88}, 8, {53, 74, 98}, {53, 74, 98});
  if (j.Percent > 0) {
    c_.rounded({289, H - 105, 289 + (W - 430) * j.Percent / 100, H - 88}, 7, colAccent, colAccent);
  }
  text(W - 116, H - 114, 80, 34, formatText("%d%%", j.Percent), 16, true, colText);
  if (s_.JobCancellable) button({W - 149, H - 77, W - 44, H - 50}, "CANCEL", false, Action::Cancel);
}

}  // namespace krv::ui
