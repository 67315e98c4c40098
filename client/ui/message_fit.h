// Fitting a message into a few lines of a given width: words wrap, a word
// wider than a line breaks after a path separator (or, without one, at a
// character), and what still does not fit is shortened, a path in its
// middle first (its file name stays whole), the last line at its end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::ui {

// The width of a text on one line, in the units of `width` below.
using MeasureLine = std::function<int(std::string_view)>;

// The lines, at most `maxLines` of them and each at most `width` wide,
// that show `text`. Nothing is left out while the whole text fits; a
// shortened part is marked by "…".
// A text longer than this many bytes is cut to it (and marked) before it
// is fitted.
inline constexpr std::size_t kMostFitted = 4096;
std::vector<std::string> fitLines(std::string_view text, int width, int maxLines,
                                  const MeasureLine& measure);

// The lines fitted lately, so that a window painting the same message over
// and over fits it once: keyed by the text, the width, the lines and the
// display's DPI (which the measure follows). It keeps the last few.
class FitCache {
 public:
  const std::vector<std::string>& fit(std::string_view text, int width, int maxLines, int dpi,
                                      const MeasureLine& measure);

 private:
  struct Entry {
    std::string text;
    int width, maxLines, dpi;
    std::vector<std::string> lines;
  };
  static constexpr std::size_t kEntries = 4;
  std::vector<Entry> entries_;
};

}  // namespace krv::ui
