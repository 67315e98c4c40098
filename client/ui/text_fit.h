// Fitting text into its box: how wide a text is set, and the breaking of a
// text into lines at its blanks. A text that still does not fit is cut
// after a whole word and ends with an ellipsis; only a single word wider
// than the whole box is cut inside.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::ui {

// The width of a text in Segoe UI of a size (both in the same unit), bold
// or regular.
using MeasureText = std::function<int(std::string_view text, int size, bool bold)>;

// The width a text takes, from an estimate of each character's advance in
// Segoe UI, on the wide side: where the window system cannot measure
// (the tests' recording canvas) and as its measurement's stand-in.
int estimateTextWidth(std::string_view text, int size, bool bold);

inline constexpr std::string_view kEllipsis = "…";

// At most `maxLines` lines of at most `width` each; the last one cut after
// a whole word with an ellipsis when the words do not all fit. None for an
// empty text.
std::vector<std::string> wrapWords(std::string_view text, int width, int maxLines, int size,
                                   bool bold, const MeasureText& measure);

// The largest size from `size` down to `smallest` at which the text fits
// `width` (`smallest` when none does).
int fitSize(std::string_view text, int width, int size, int smallest, bool bold,
            const MeasureText& measure);

// The text on one line of `width`: whole, or cut after a word.
std::string fitLine(std::string_view text, int width, int size, bool bold,
                    const MeasureText& measure);

}  // namespace krv::ui
