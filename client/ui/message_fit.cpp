#include "ui/message_fit.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/utf8.h"
#include "ui/text_fit.h"

namespace krv::ui {

namespace {

bool isSeparator(char ch) { return ch == '\\' || ch == '/'; }

bool hasSeparator(std::string_view s) { return std::any_of(s.begin(), s.end(), isSeparator); }

// The byte offsets at which code points begin, and the end.
std::vector<std::size_t> boundaries(std::string_view s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < s.size(); i += utf8::decode(s, i).size) at.push_back(i);
  at.push_back(s.size());
  return at;
}

// How many bytes of `s` (whole code points) fit after `lead`; 0 when not
// even the first one does.
std::size_t fittingPrefix(std::string_view lead, std::string_view s, int width,
                          const MeasureLine& measure) {
  const std::vector<std::size_t> at = boundaries(s);
  std::size_t lo = 0, hi = at.size() - 1;  // indexes into `at`; 0 is nothing
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (measure(std::string(lead) + std::string(s.substr(0, at[mid]))) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return at[lo];
}

struct Word {
  std::size_t begin, end;
};

std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (b < i) out.push_back({b, i});
  }
  return out;
}

// Greedy wrapping over as many lines as it takes.
std::vector<std::string> wrap(std::string_view text, int width, const MeasureLine& measure) {
  std::vector<std::string> lines;
  std::string line;
  for (const Word& w : words(text)) {
    std::string_view word = text.substr(w.begin, w.end - w.begin);
    const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (measure(joined) <= width) {
      line = joined;
      continue;
    }
    if (measure(word) <= width) {
      lines.push_back(std::move(line));
      line = std::string(word);
      continue;
    }
    // Wider than a line on its own: it starts where the line stands and
    // breaks after a separator, or at a character.
    std::string head = line.empty() ? std::string() : line + " ";
    line.clear();
    while (!word.empty()) {
      std::size_t cut = fittingPrefix(head, word, width, measure);
      if (cut >= word.size()) {
        line = head + std::string(word);
        break;
      }
      const std::size_t sep = word.substr(0, cut).find_last_of("\\/");
      if (cut > 0 && sep != std::string_view::npos && sep + 1 > cut / 2) cut = sep + 1;
      if (cut == 0 && !head.empty()) {
        lines.push_back(head.substr(0, head.size() - 1));
        head.clear();
        continue;
      }
      if (cut == 0) cut = utf8::decode(word, 0).size;  // never stuck on one character
      lines.push_back(head + std::string(word.substr(0, cut)));
      head.clear();
      word = word.substr(cut);
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

// Where a path stands in the text. A path is one word holding a separator.
// The first absolute path (a drive letter, a leading separator or a quote)
// may hold blanks, as a folder such as "Program Files" does: it goes on
// across plain words to a later word with a separator, as long as none of
// them closes it (a word ending in punctuation, or a part with a dot, which
// names a file) and that word does not begin a path of its own. So
// "copy a\b.kn to a\c.kn" and "Vehicles/a.kn, Vehicles/b.kn" keep each
// file apart and every word between them.
struct Span {
  std::size_t begin, end;
};

bool beginsPath(std::string_view w) {
  if (!w.empty() && (isSeparator(w[0]) || w[0] == '"')) return true;
  if (w.starts_with(kEllipsis)) return true;
  return w.size() >= 3 && w[1] == ':' && isSeparator(w[2]);
}

bool closesPath(std::string_view w) {
  if (w.empty()) return true;
  if (std::string_view(",;:.!?)").find(w.back()) != std::string_view::npos) return true;
  const std::size_t last = w.find_last_of("\\/");
  const std::string_view part = last == std::string_view::npos ? w : w.substr(last + 1);
  return part.find('.') != std::string_view::npos;
}

std::vector<Span> paths(std::string_view text) {
  std::vector<Span> out;
  bool subject = false;  // the absolute path that may hold blanks was found
  std::optional<Span> open;
  bool closed = true;  // whether the open span can go on
  for (const Word& w : words(text)) {
    const std::string_view word = text.substr(w.begin, w.end - w.begin);
    if (!hasSeparator(word)) {
      if (open && closesPath(word)) closed = true;
      continue;
    }
    if (open && !closed && !beginsPath(word)) {
      open->end = w.end;
      closed = closesPath(word);
      continue;
    }
    if (open) out.push_back(*open);
    open = Span{w.begin, w.end};
    closed = subject || !beginsPath(word) || closesPath(word);
    if (beginsPath(word)) subject = true;
  }
  if (open) out.push_back(*open);
  return out;
}

}  // namespace

std::vector<std::string> fitLines(std::string_view text, int width, int maxLines,
                                  const MeasureLine& measure) {
  const std::size_t most = static_cast<std::size_t>(std::max(maxLines, 1));
  // Two lines show far less than this: a longer text (a list of thousands
  // of files) is cut first, so fitting it costs no more than fitting this.
  std::string shown;
  if (text.size() > kMostFitted) {
    std::size_t cut = kMostFitted;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    shown = std::string(text.substr(0, cut)) + std::string(kEllipsis);
  } else {
    shown = std::string(text);
  }
  std::vector<std::string> lines = wrap(shown, width, measure);
  // Paths give up their middle, the longest first; each keeps its start
  // as far as there is room and, whole, its file name.
  while (lines.size() > most) {
    std::optional<Span> longest;
    for (const Span& span : paths(shown)) {
      const std::string_view path =
          std::string_view(shown).substr(span.begin, span.end - span.begin);
      const std::size_t last = path.find_last_of("\\/");
      if (last == 0 || path.substr(0, last) == kEllipsis) continue;
      if (!longest || span.end - span.begin > longest->end - longest->begin) longest = span;
    }
    if (!longest) break;
    const std::string path = shown.substr(longest->begin, longest->end - longest->begin);
    const std::size_t last = path.find_last_of("\\/");
    const std::string_view head = std::string_view(path).substr(0, last);
    const std::vector<std::size_t> at = boundaries(head);
    auto with = [&](std::size_t keep) {
      return shown.substr(0, longest->begin) + std::string(head.substr(0, at[keep])) +
             std::string(kEllipsis) + path.substr(last) + shown.substr(longest->end);
    };
    // The longest start (in code points, fewer than the whole) that fits.
    std::size_t lo = 0, hi = at.size() - 2;
    std::optional<std::size_t> best;
    while (lo <= hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (wrap(with(mid), width, measure).size() <= most) {
        best = mid;
        lo = mid + 1;
      } else if (mid == 0) {
        break;
      } else {
        hi = mid - 1;
      }
    }
    shown = with(best.value_or(0));
    lines = wrap(shown, width, measure);
  }
  if (lines.size() <= most) return lines;

  // The last line shown takes what is left, cut at its end.
  std::string rest = lines[most - 1];
  for (std::size_t i = most; i < lines.size(); ++i) rest += " " + lines[i];
  lines.resize(most);
  const int room = width - measure(kEllipsis);
  std::string cut;
  if (room > 0) cut = rest.substr(0, fittingPrefix("", rest, room, measure));
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  lines.back() = cut + std::string(kEllipsis);
  return lines;
}

const std::vector<std::string>& FitCache::fit(std::string_view text, int width, int maxLines,
                                              int dpi, const MeasureLine& measure) {
  for (const Entry& e : entries_) {
    if (e.text == text && e.width == width && e.maxLines == maxLines && e.dpi == dpi) {
      return e.lines;
    }
  }
  if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
  entries_.push_back(
      {std::string(text), width, maxLines, dpi, fitLines(text, width, maxLines, measure)});
  return entries_.back().lines;
}

}  // namespace krv::ui
