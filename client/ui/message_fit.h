// Fitting a message into a few lines of a given width: words wrap, a word
// wider than a line breaks after a path separator (or, without one, at a
// character), and what still does not fit is shortened, a path in its
// middle first (its file name stays whole), the last line at its end.
#pragma once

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
std::vector<std::string> fitLines(std::string_view text, int width, int maxLines,
                                  const MeasureLine& measure);

}  // namespace krv::ui
