// One paint of the window: the frame, the page of `page`, the job panel and
// the message line, drawn on a Canvas from one snapshot. Buttons and
// navigation entries register their regions in `hits` as they are drawn.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/nui.h"

namespace krv::ui {

class Painter {
 public:
  Painter(nUI& ui, Canvas& canvas, const AppSnapshot& snap);
  // Everything after the size check: clamp, empty the regions, draw.
  void run();
  bool ringInView() const { return ringInView_; }

  // Primitives that know the pointer state and the region list.
  void visualPanel(std::string_view style, nRect r, int diameter, Rgb fillColour, Rgb border);
  void txt(nRect r, std::string_view text, int size, bool bold, Rgb colour, unsigned flags);
  // One line, cut after a whole word where it does not fit; the pointer on
  // a cut text shows it whole in a tooltip.
  void text(int left, int top, int width, int height, std::string_view text, int size, bool bold,
            Rgb colour);
  // One line as it comes, cut by the window system where it is too long
  // (the message line and the job panel keep their own wording rules).
  void plainText(int left, int top, int width, int height, std::string_view text, int size,
                 bool bold, Rgb colour);
  // The text broken into at most `maxLines` lines of `lineHeight` from
  // `top`; gives the bottom of the last line.
  int lines(int left, int top, int width, int lineHeight, int maxLines, std::string_view text,
            int size, bool bold, Rgb colour);
  // The lines a text takes in a width.
  std::vector<std::string> wrap(std::string_view text, int width, int maxLines, int size,
                                bool bold) const;
  void button(nRect r, std::string_view label, bool primary, Action action,
              const std::string& arg = "");
  void naviSized(int left, int top, int width, int height, std::string_view label, bool selected,
                 Action action, const std::string& arg);
  void nativeBrand();
  // The ribbon in the band of the content area that no content reaches.
  void drawRacingRibbon(int R, int B);

  // Pages.
  void hero(int left, int top, int width);
  void drawDashboard();
  int tabList(int x0, int y0, int available);
  void drawChampionships();
  void drawPackages(int left, int top, int width);
  // The conflicts of one of ships_ (packageConflicts), as worked out once
  // for the snapshot's manifest.
  std::map<std::string, std::string> conflictsOf(const Championship& ship) const;
  // `conflict`: the text of the package's conflict with another package
  // of the championship, "" for none.
  void drawPackage(int left, int top, int width, const std::string& shipName, const Package& pkg,
                   const std::string& conflict);
  void drawSettings();
  void job();

 private:
  bool pointerOn(nRect r) const;
  // A text cut to fit its box: the whole of it shows beside the box while
  // the pointer is on it.
  void offerTip(nRect box, std::string_view whole);
  bool pressedHere(Action action, const std::string& arg) const;
  // Appends a region; during content drawing cut to the visible content.
  // The control joins the focus order too (the title bar's buttons aside).
  void registerHit(nRect r, Action action, const std::string& arg);
  // An edit field's place in the focus order.
  void registerField(Field field, nRect r);
  void addStop(FocusStop stop);
  // The ring around the focused stop, over everything else; true when it
  // was drawn with its whole control in view.
  bool focusRing();
  bool ams2Ready() const;
  // The shown championship at i is the selected one.
  bool chosen(std::size_t i) const;

  void backgrounds();
  void titleBar();
  void sidebar();
  void headerBand();
  void content();
  void footer();
  void jobAndMessages();
  // The whole text of a cut label under the pointer, beside it.
  void tooltip();

  nUI& ui_;
  Canvas& c_;
  const AppSnapshot& s_;
  // The shown championships' places in the manifest, and the championships.
  const std::vector<int> places_;
  const std::vector<Championship> ships_;
  const int W;
  const int H;
  // Where the content area is covered by the message line or the job
  // panel: content below it neither shows hover nor registers regions.
  int coverTop_ = 0;
  bool ringInView_ = false;
  // The lowest edge that the page's content reaches on screen.
  int contentBottom_ = 0;
  // A cut text under the pointer: its box and its whole text.
  nRect tipAnchor_{};
  std::string tipText_;
};

}  // namespace krv::ui
