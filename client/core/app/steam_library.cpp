#include "core/app/steam_library.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/fs.h"

namespace krv {

namespace {

// Deeper nesting than this is not a library list.
constexpr int kMaxDepth = 16;

// The key-value text: quoted or bare strings, braces, and // comments.
class Tokens {
 public:
  enum class Kind { String, Open, Close, End, Bad };
  struct Token {
    Kind kind;
    std::string text;
  };

  explicit Tokens(std::string_view text) : s_(text) {}

  Token next() {
    skipSpaceAndComments();
    if (pos_ >= s_.size()) return {Kind::End, {}};
    const char c = s_[pos_];
    if (c == '{' || c == '}') {
      ++pos_;
      return {c == '{' ? Kind::Open : Kind::Close, {}};
    }
    if (c == '"') return quoted();
    std::string bare;
    while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '{' && s_[pos_] != '}' &&
           s_[pos_] != '"') {
      bare += s_[pos_++];
    }
    return {Kind::String, std::move(bare)};
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  void skipSpaceAndComments() {
    while (pos_ < s_.size()) {
      if (isSpace(s_[pos_])) {
        ++pos_;
      } else if (s_.substr(pos_, 2) == "//") {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  Token quoted() {
    ++pos_;
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return {Kind::String, std::move(out)};
      if (c != '\\' || pos_ >= s_.size()) {
        out += c;
        continue;
      }
      const char e = s_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
        case '"':
          out += e;
          break;
        default:
          out += '\\';
          out += e;
      }
    }
    return {Kind::Bad, {}};  // the text ends inside a string
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// A path taken from the list: absolute, plain, printable.
std::optional<std::string> acceptablePath(std::string_view path) {
  if (path.empty() || path.size() > 4096 || !utf8::valid(path)) return std::nullopt;
  if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return std::nullopt;
  }
  if (!fs::isAbsolute(path)) return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return std::nullopt;
    start = end + 1;
  }
  return fs::clean(path);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

class LibraryReader {
 public:
  explicit LibraryReader(std::string_view text) : tokens_(text) {}

  std::vector<std::string> read() {
    // "libraryfolders" { ... } at the top; anything else is no list.
    auto key = tokens_.next();
    if (key.kind != Tokens::Kind::String || !equalFoldAscii(key.text, "libraryfolders")) return {};
    if (tokens_.next().kind != Tokens::Kind::Open) return {};
    readFolders();
    return std::move(found_);
  }

 private:
  // The members of the top object: numbered entries, each an object with a
  // "path" or, in the older form, the path itself.
  void readFolders() {
    while (found_.size() < kMaxLibraries) {
      auto key = tokens_.next();
      if (key.kind != Tokens::Kind::String) return;  // the end of the list, or a fault
      auto value = tokens_.next();
      if (value.kind == Tokens::Kind::String) {
        if (allDigits(key.text)) add(value.text);
      } else if (value.kind == Tokens::Kind::Open) {
        std::optional<std::string> path;
        if (!readEntry(1, path)) return;
        if (allDigits(key.text) && path) add(*path);
      } else {
        return;
      }
    }
  }

  // Reads one object up to its closing brace; its "path" member, if any,
  // lands in `path`. False on a fault.
  bool readEntry(int depth, std::optional<std::string>& path) {
    if (depth > kMaxDepth) return false;
    while (true) {
      auto key = tokens_.next();
      if (key.kind == Tokens::Kind::Close) return true;
      if (key.kind != Tokens::Kind::String) return false;
      auto value = tokens_.next();
      if (value.kind == Tokens::Kind::String) {
        if (depth == 1 && equalFoldAscii(key.text, "path") && !path) path = value.text;
      } else if (value.kind == Tokens::Kind::Open) {
        std::optional<std::string> ignored;
        if (!readEntry(depth + 1, ignored)) return false;
      } else {
        return false;
      }
    }
  }

  void add(std::string_view path) {
    auto accepted = acceptablePath(path);
    if (accepted && std::ranges::find(found_, *accepted) == found_.end()) {
      found_.push_back(std::move(*accepted));
    }
  }

  Tokens tokens_;
  std::vector<std::string> found_;
};

}  // namespace

std::vector<std::string> parseLibraryFolders(std::string_view vdf) {
  return LibraryReader(vdf).read();
}

std::string steamGameFolder(std::string_view library) {
  return fs::join({library, "steamapps", "common", "Automobilista 2"});
}

}  // namespace krv
