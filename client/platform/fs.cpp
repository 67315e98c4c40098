// Platform-independent parts of the file-system service: path text handling
// and the convenience operations built on File.
#include "platform/fs.h"

#include <random>

namespace krv::fs {

// Going through u8string tells the path constructor that the bytes are UTF-8; on Windows a plain
// char string would be read in the active code page.
std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

char separator() { return static_cast<char>(std::filesystem::path::preferred_separator); }

// An empty path becomes ".", and so does one that normalizes to nothing, so the result is never
// empty.
std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  std::filesystem::path p = toPath(path).lexically_normal();
  std::string s = fromPath(p);
  // lexically_normal keeps a trailing separator ("a/b/"); drop it unless the
  // path is a root such as "/" or "C:\".
  while (s.size() > 1 && (s.back() == '/' || s.back() == separator())) {
    std::filesystem::path trimmed = toPath(std::string_view(s).substr(0, s.size() - 1));
    if (trimmed.has_root_path() && trimmed == trimmed.root_name()) break;  // "C:" stays "C:\"
    s.pop_back();
  }
  if (s.empty()) return ".";
  return s;
}

// Parts are glued as text, so a later absolute part does not restart the path: on POSIX "a" and
// "/b" make "a//b", which clean() turns into "a/b".
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != separator() && out.back() != '/') out += separator();
    out += part;
  }
  return clean(out);
}

bool isAbsolute(std::string_view path) { return toPath(path).is_absolute(); }

Result<std::string> absolute(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(toPath(path), ec);
  if (ec)
    return fail(
        Error("abs " + std::string(path) + ": " + ec.message(), ErrorKind::System, ec.value()));
  return clean(fromPath(p));
}

// The parent of "file" is empty and comes back as "."; a root is its own parent. makeDirs() relies
// on both to stop climbing.
std::string dirName(std::string_view path) { return clean(fromPath(toPath(path).parent_path())); }

std::string baseName(std::string_view path) { return fromPath(toPath(path).filename()); }

// A file longer than limit yields its first limit bytes, without an error.
Result<std::string> readFile(const std::string& path, std::size_t limit) {
  auto f = File::openRead(path);
  if (!f) return fail(f.error());
  return readToEnd(*f, limit);
}

Status writeFile(const std::string& path, std::string_view data, unsigned perm) {
  auto f = File::create(path, perm, File::Mode::Truncate);
  if (!f) return fail(f.error());
  if (auto w = f->writeAll(data); !w) return w;
  // Some write errors surface only at close, so its result decides the outcome.
  return f->close();
}

namespace {

// The generator is per thread and needs no lock. With token 42, "krv-*.part" becomes
// "krv-42.part"; a pattern without a star gets the token at its end.
std::string randomName(std::string_view pattern) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string token = std::to_string(rng() % 10'000'000'000ULL);
  std::string name(pattern);
  if (auto star = name.rfind('*'); star != std::string::npos) {
    name.replace(star, 1, token);
  } else {
    name += token;
  }
  return name;
}

}  // namespace

// Exclusive creation tests and claims the name in one step. A collision leads to a new name, for
// at most 101 tries.
Result<TempFile> createTemp(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0;; ++attempt) {
    std::string path = join({dir, randomName(pattern)});
    auto f = File::create(path, 0600, File::Mode::Exclusive);
    if (f) return TempFile{std::move(*f), path};
    if (attempt >= 100) return fail(f.error());
    if (!stat(path)) {
      // The name was free, so the failure was not a collision.
      return fail(f.error());
    }
  }
}

Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0;; ++attempt) {
    std::string path = join({dir, randomName(pattern)});
    // makeDirs() accepts an existing folder, so this check is what sends a taken name back for
    // another.
    if (stat(path)) {
      if (attempt >= 100) return fail("mkdirtemp " + path + ": file exists");
      continue;
    }
    auto made = makeDirs(path, 0700);
    if (!made) return fail(made.error());
    return path;
  }
}

}  // namespace krv::fs
