#include "core/format/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace krv {
namespace {

TEST(Patterns, PackageIDAndDigest) {
  const std::string id80(80, 'a');
  EXPECT_TRUE(isPackageID("a"));
  EXPECT_TRUE(isPackageID("Pkg_1.2-x"));
  EXPECT_TRUE(isPackageID("9"));
  EXPECT_TRUE(isPackageID(id80));
  EXPECT_FALSE(isPackageID(id80 + "a"));
  for (const char* bad : {"", ".a", "-a", "_a", "a b", "a/b", "a\n", "\xC3\xA1"}) {
    EXPECT_FALSE(isPackageID(bad)) << bad;
  }
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_TRUE(isDigest(hex));
  EXPECT_FALSE(isDigest(hex.substr(1)));
  EXPECT_FALSE(isDigest(hex + "0"));
  EXPECT_FALSE(isDigest(hex.substr(1) + "g"));
  EXPECT_FALSE(isDigest(hex.substr(1) + "\n"));
}

struct RelCase {
  std::string_view path;
  const char* want;  // the result, or the error text
  bool ok;
};

TEST(SafeRel, Table) {
  using namespace std::string_view_literals;
  const RelCase cases[] = {
      {"UserData\\a.txt", "UserData\\a.txt", true},
      {"UserData/a.txt", "UserData\\a.txt", true},
      {"userdata/com0", "userdata\\com0", true},
      {"userdata/console.txt", "userdata\\console.txt", true},
      {"userdata/com10", "userdata\\com10", true},
      {".hidden/x", ".hidden\\x", true},
      {"a/.b", "a\\.b", true},
      {"Vehicles/Textures/\xC5\xA0koda car.dds", "Vehicles\\Textures\\\xC5\xA0koda car.dds", true},
      {"C:\\x", "Invalid path: \"C:\\\\x\"", false},
      {"/x", "Invalid path: \"/x\"", false},
      {"\\x", "Invalid path: \"\\\\x\"", false},
      {"", "Invalid path: \"\"", false},
      {"a\0b"sv, "Invalid path: \"a\\x00b\"", false},
      {"a/b:stream", "Invalid path: \"a/b:stream\"", false},
      {"userdata/con.txt", "Reserved Windows path: \"userdata/con.txt\"", false},
      {"userdata\\Aux", "Reserved Windows path: \"userdata/Aux\"", false},
      {"userdata/COM1.log", "Reserved Windows path: \"userdata/COM1.log\"", false},
      {"userdata/lpt9", "Reserved Windows path: \"userdata/lpt9\"", false},
      {"NUL/x", "Reserved Windows path: \"NUL/x\"", false},
      // What else Windows opens as a device: superscript digits after COM
      // and LPT, the console's own names, and (on older versions) a name
      // whose spaces before the extension are ignored.
      {"userdata/COM\xC2\xB9", "Reserved Windows path: \"userdata/COM\xC2\xB9\"", false},
      {"userdata/lpt\xC2\xB2.log", "Reserved Windows path: \"userdata/lpt\xC2\xB2.log\"", false},
      {"userdata/Com\xC2\xB3.txt", "Reserved Windows path: \"userdata/Com\xC2\xB3.txt\"", false},
      {"userdata/CONIN$", "Reserved Windows path: \"userdata/CONIN$\"", false},
      {"userdata/conout$.log", "Reserved Windows path: \"userdata/conout$.log\"", false},
      {"userdata/CON .txt", "Reserved Windows path: \"userdata/CON .txt\"", false},
      {"userdata/NUL..txt", "Reserved Windows path: \"userdata/NUL..txt\"", false},
      {"userdata/lpt1   .dds", "Reserved Windows path: \"userdata/lpt1   .dds\"", false},
      {"userdata/COM\xE2\x81\xB4", "userdata\\COM\xE2\x81\xB4", true},  // superscript four
      {"userdata/COM\xC2\xB9\xC2\xB9", "userdata\\COM\xC2\xB9\xC2\xB9", true},
      {"userdata/conin.txt", "userdata\\conin.txt", true},
      {"userdata/ CON.txt", "userdata\\ CON.txt", true},  // leading spaces are part of the name
      {"a//b", "Unsafe path: \"a//b\"", false},
      {"a/./b", "Unsafe path: \"a/./b\"", false},
      {"a\\..\\b", "Unsafe path: \"a/../b\"", false},
      {"..", "Unsafe path: \"..\"", false},
      {"a/b/", "Unsafe path: \"a/b/\"", false},
      {"a/b.", "Unsafe path: \"a/b.\"", false},
      {"a/...", "Unsafe path: \"a/...\"", false},
      {"a/b ", "Unsafe path: \"a/b \"", false},
      {"a /b", "Unsafe path: \"a /b\"", false},
      // Staging copies' names: no listed file can take one.
      {"UserData/a.dds.krv-staging", "Unsafe path: \"UserData/a.dds.krv-staging\"", false},
      {"UserData/X.KRV-Staging/a", "Unsafe path: \"UserData/X.KRV-Staging/a\"", false},
      {"UserData/a.krv-staging.dds", "UserData\\a.krv-staging.dds", true},
      {"UserData/krv-12.krv-part", "Unsafe path: \"UserData/krv-12.krv-part\"", false},
      {"UserData/krv-12.part", "UserData\\krv-12.part", true},
      {"a/b?.txt", "Forbidden character: \"a/b?.txt\"", false},
      {"a\\b*", "Forbidden character: \"a/b*\"", false},
      {"a/<b>|\"", "Forbidden character: \"a/<b>|\\\"\"", false},
      // Segments are examined before characters, reserved names before shape.
      {"a/b./c?", "Unsafe path: \"a/b./c?\"", false},
      {"con./x", "Reserved Windows path: \"con./x\"", false},
  };
  for (const auto& c : cases) {
    auto r = safeRel(c.path);
    ASSERT_EQ(r.has_value(), c.ok) << c.path << " -> " << (r ? *r : r.error().text());
    EXPECT_EQ(r ? *r : r.error().text(), c.want) << c.path;
  }
}

TEST(SafeTarget, JoinsUnderTheRoot) {
  test::TempDir dir;
  auto t = safeTarget(dir.path(), "UserData/sub\\a.txt");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, fs::join({dir.path(), "UserData", "sub", "a.txt"}));
  EXPECT_TRUE(fs::isAbsolute(*t));
  // Only the platform's separator: on POSIX a "\" would be part of a name.
  EXPECT_EQ(t->find(fs::separator() == '/' ? '\\' : '/'), std::string::npos) << *t;

  // A root given with "." and ".." segments and a trailing separator is
  // made absolute and cleaned first.
  const std::string messy = dir.path() + fs::separator() + "x" + fs::separator() + ".." +
                            fs::separator() + "." + fs::separator();
  auto m = safeTarget(messy, "a");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, fs::join({dir.path(), "a"}));

#ifdef _WIN32
  // A root written with "/" still gives a path with "\" only.
  std::string forward = dir.path();
  for (char& c : forward) c = c == '\\' ? '/' : c;
  auto f = safeTarget(forward, "UserData/a.txt");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(*f, fs::join({dir.path(), "UserData", "a.txt"}));
#endif

  auto bad = safeTarget(dir.path(), "a/../../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Unsafe path: \"a/../../x\"");
  EXPECT_EQ(safeTarget(dir.path(), "C:x").error().text(), "Invalid path: \"C:x\"");
}

TEST(SafeTarget, RelativeRootIsResolvedAgainstTheWorkingFolder) {
  auto t = safeTarget("game", "UserData/a");
  ASSERT_TRUE(t);
  auto cwd = fs::absolute(".");
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*t, fs::join({*cwd, "game", "UserData", "a"}));
}

TEST(SafeTarget, UnderAnAbsoluteRootGivesTheSameAsSafeTarget) {
  test::TempDir dir;
  const std::string root = *fs::absolute(dir.path());
  const std::string fsRoot = fs::separator() == '/' ? "/" : root.substr(0, 3);  // "C:\"
  const char* rels[] = {"a",
                        "UserData/sub\\a.txt",
                        "UserData/x y/z.dds",
                        "a/../../x",
                        "C:x",
                        "/abs",
                        "a//b",
                        "a/./b",
                        "a/b.",
                        "CON.txt",
                        "a/b?",
                        "",
                        "\\lead"};
  for (const std::string& base : {root, fsRoot}) {
    for (const char* rel : rels) {
      auto want = safeTarget(base, rel);
      auto got = safeTargetUnder(base, rel);
      ASSERT_EQ(got.has_value(), want.has_value()) << base << " + " << rel;
      if (want) {
        EXPECT_EQ(*got, *want) << base << " + " << rel;
      } else {
        EXPECT_EQ(got.error().text(), want.error().text()) << rel;
      }
    }
  }
}

TEST(AllowedCopyPath, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"Vehicles\\Textures\\CustomLiveries\\x.dds", true},
      {"vehicles/textures/customliveries/a/b", true},
      {"USERDATA/x", true},
      {"UserData\\x", true},
      {"vehicles/textures/x.dds", false},
      {"userdata", false},
      {"userdata.txt", false},
      {"vehicles/textures/customliveries", false},
      {"x/userdata/y", false},
      {"USERDATA\xC4\xB0/x", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(allowedCopyPath(path), want) << path;
}

TEST(PathKey, SeparatorsAndCase) {
  EXPECT_EQ(pathKey("UserData\\A.TXT"), "userdata/a.txt");
  EXPECT_EQ(pathKey("userdata/a.txt"), pathKey("USERDATA\\a.TXT"));
  // Nothing else is normalised.
  EXPECT_EQ(pathKey("a//./b"), "a//./b");
  // Letters of the league's languages fold as the Windows file system does.
  EXPECT_EQ(pathKey("\xC5\xA0KODA\\\xC4\x8C\xC3\x89P.dds"), "\xC5\xA1koda/\xC4\x8D\xC3\xA9p.dds");
  EXPECT_EQ(pathKey("\xD0\x96\xCE\xA9"), "\xD0\xB6\xCF\x89");
  EXPECT_EQ(pathKey("\xC3\x97\xC3\x9F"), "\xC3\x97\xC3\x9F");  // no case
  EXPECT_EQ(pathKey("a\xFF"), "a\xFF");                        // invalid UTF-8 kept
  // Every letter of the Basic Multilingual Plane folds as an NTFS volume
  // compares it, beyond the scripts of the league's languages.
  EXPECT_EQ(pathKey("UserData/\xC7\x8D.dds"), pathKey("userdata\\\xC7\x8E.DDS"));  // Ǎ ǎ
  EXPECT_EQ(pathKey("UserData/\xEF\xBC\xA1"), "userdata/\xEF\xBD\x81");            // Ａ -> ａ
  EXPECT_NE(pathKey("UserData/\xE2\x84\xAA"), pathKey("UserData/k"));  // Kelvin sign is not k
}

// Creates a symbolic link with the platform's own call. True only when the
// link then exists: Wine 8's CreateSymbolicLinkW reports success without
// creating anything (and Wine has no FSCTL_SET_REPARSE_POINT either).
bool makeSymlink(const std::string& target, const std::string& link, bool dir) {
#ifdef _WIN32
  DWORD flags =
      (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  std::wstring t = std::filesystem::path(fs::toPath(target)).wstring();
  std::wstring l = std::filesystem::path(fs::toPath(link)).wstring();
  return CreateSymbolicLinkW(l.c_str(), t.c_str(), flags) != 0 &&
         GetFileAttributesW(l.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code ec;
  if (dir) {
    std::filesystem::create_directory_symlink(fs::toPath(target), fs::toPath(link), ec);
  } else {
    std::filesystem::create_symlink(fs::toPath(target), fs::toPath(link), ec);
  }
  return !ec;
#endif
}

TEST(CheckExistingPath, RefusesLinksBelowTheRoot) {
  test::TempDir dir;
  const std::string game = dir / "game";
  const std::string outside = dir / "outside";
  ASSERT_TRUE(fs::makeDirs(fs::join({game, "UserData"}), 0755));
  ASSERT_TRUE(fs::makeDirs(outside, 0755));
  dir.write("outside/file.txt", "x");
  if (!makeSymlink(outside, fs::join({game, "UserData", "linked"}), true)) {
#ifdef _WIN32
    GTEST_SKIP() << "this system cannot create symbolic links";
#else
    FAIL() << "cannot create a symbolic link";
#endif
  }
  ASSERT_TRUE(
      makeSymlink(fs::join({outside, "file.txt"}), fs::join({game, "UserData", "f.txt"}), false));

  // The target below the linked folder does not exist; the link still counts.
  const std::string below = fs::join({game, "UserData", "linked", "new", "a.dds"});
  auto st = checkExistingPath(game, below);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Unsafe symlink at " + fs::join({game, "UserData", "linked"}));

  auto file = checkExistingPath(game, fs::join({game, "UserData", "f.txt"}));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "Unsafe symlink at " + fs::join({game, "UserData", "f.txt"}));

  // A root reached through a link is not examined itself.
  const std::string gameLink = dir / "game-link";
  ASSERT_TRUE(makeSymlink(game, gameLink, true));
  EXPECT_TRUE(checkExistingPath(gameLink, fs::join({gameLink, "UserData", "x.txt"})));
}

TEST(CheckExistingPath, PlainFoldersPassAndTheRootIsNotLeft) {
  test::TempDir dir;
  const std::string game = dir / "game";
  ASSERT_TRUE(fs::makeDirs(fs::join({game, "UserData"}), 0755));
  dir.write("outside/file.txt", "x");
  auto t = safeTarget(game, "Vehicles\\Textures\\CustomLiveries\\car\\a.dds");
  ASSERT_TRUE(t);
  EXPECT_TRUE(checkExistingPath(game, *t));
  // Missing folders are walked through; plain folders and the root pass.
  EXPECT_TRUE(checkExistingPath(game, fs::join({game, "UserData", "no", "such", "x.txt"})));
  EXPECT_TRUE(checkExistingPath(game, fs::join({game, "UserData"})));
  EXPECT_TRUE(checkExistingPath(game, game));

  auto out = checkExistingPath(game, dir / "outside/file.txt");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "Cesta je mimo AMS2");
  EXPECT_FALSE(checkExistingPath(game, "relative/x.txt"));
#ifdef _WIN32
  // The file system ignores letter case, and so does the walk.
  EXPECT_TRUE(checkExistingPath(dir.path(), fs::join({dir.path(), "USERDATA", "x"})));
#endif
}

}  // namespace
}  // namespace krv
