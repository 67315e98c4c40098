/*
 * Runs the app's install call against a game folder and data folder supplied by a test fixture,
 * then checks what is left on disk. A typical test builds a package listing files with their
 * expected content, stores a ZIP for it, publishes it and installs it. That order matters, because
 * a package altered between storing and publishing no longer agrees with its stored archive.
 * Outcomes are read from the returned error text, the app's Job record, a snapshot of the game
 * folder, and the backup and staging folders in the data folder.
 */
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

using test::spec;

// The duplicate path key case below spells this path again by hand, with backslashes and other
// letter case, so the two must be changed together.
const std::string kLivery = "Vehicles/Textures/CustomLiveries/krv/car1.dds";

// Leaves ArchiveSHA256 unset; the digest case below edits its first character after storeArchive,
// so it relies on that call having filled it in. Name and Version reappear in the Job.Result text
// that InstallsListedFilesWithBackup expects.
Package archivePackage(std::vector<FileSpec> files) {
  Package p;
  p.ID = "krv-skins";
  p.Name = "KRV skins";
  p.Kind = "skinpack";
  p.Version = "1.0";
  p.InstallMode = "copy";
  p.URL = "https://example.test/krv-skins.zip";
  p.Files = std::move(files);
  return p;
}

// Success becomes an empty string, so comparing with "" both checks for success and prints the
// actual error when the check fails.
std::string errorText(const Status& s) { return s ? std::string() : s.error().text(); }

// The upper 16 bits of a ZIP entry's external attributes hold the Unix mode. The default 0100644
// is a regular file; the symlink case passes 0120777 instead.
test::ZipItem entry(std::string name, std::string data, std::uint32_t attrs = 0100644u << 16) {
  test::ZipItem item;
  item.name = std::move(name);
  item.data = std::move(data);
  item.externalAttrs = attrs;
  return item;
}

// An archive changed by another client while the install hashes it gets no
// proof record binding the digest of the one that was hashed.
TEST(ArchiveInstall, ProofIsNotBoundToAnArchiveReplacedWhileHashed) {
  auto env = std::make_shared<test::FaultEnv>();
  test::InstallFixture fx(env);
  Package p = fx.publishArchive({{kLivery, "livery"}});
  const std::string archive = fx.app().downloadPath(p);
  bool replaced = false;
  int reads = 0;
  // Reads of other paths return before the counter is touched, so the count covers the archive
  // alone.
  env->onRead = [&](const std::string& path) {
    // Once hashed (its second read gives the end), the archive is written
    // anew in place (a rename onto a file open for reading fails on
    // Windows).
    if (path != archive || replaced || ++reads != 2) return;
    replaced = true;
    // A failed ASSERT returns only from this lambda, not from the test, and the install carries
    // on.
    ASSERT_TRUE(fs::writeFile(archive, "another publication of the version", 0600));
  };
  (void)fx.app().install(Context::background(), p);
  // Without this check the test would pass emptily if the install read the archive fewer than two
  // times. The install's own result is ignored, and a missing proof record satisfies the next line
  // as well as a different digest does.
  ASSERT_TRUE(replaced);
  EXPECT_NE(provenDigest(*realEnv(), archive), p.ArchiveSHA256);
}

TEST(ArchiveInstall, InstallsListedFilesWithBackup) {
  test::InstallFixture fx;
  fx.putGame(kLivery, "old livery");
  Package pkg =
      archivePackage({spec(kLivery, "new livery"), spec("UserData/krv/setup.json", "{}", false)});
  test::ZipBuilder zip;
  zip.file("Vehicles/Textures/CustomLiveries/krv/", "", 0);  // a directory entry
  zip.file(kLivery, "new livery");
  zip.file("UserData/krv/setup.json", "{}");
  zip.file("README.txt", "not listed, never written");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});

  ASSERT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
  EXPECT_EQ(fx.game(kLivery), "new livery");
  EXPECT_EQ(fx.game("UserData/krv/setup.json"), "{}");
  // The archive holds text for README.txt, so an empty result shows that an unlisted entry is
  // skipped without failing the install.
  EXPECT_EQ(fx.game("README.txt"), "");
  EXPECT_EQ(fx.countInData("stage-"), 0);

  const Job job = fx.app().Job;
  EXPECT_EQ(job.Percent, 100);
  ASSERT_TRUE(job.Message.starts_with("Installation complete. Backup: ")) << job.Message;
  // The backup folder's path is whatever follows the fixed prefix of the message.
  const std::string backup =
      job.Message.substr(std::string("Installation complete. Backup: ").size());
  EXPECT_EQ(test::readAll(*safeTarget(backup, kLivery)), "old livery");
  // This file did not exist before the install, so there was nothing to back up.
  EXPECT_FALSE(test::exists(*safeTarget(backup, "UserData/krv/setup.json")));
  // The count is of files listed in the package, not of the four ZIP entries.
  EXPECT_EQ(job.Result, "KRV skins 1.0 installed: 2 files, backups kept");
  for (const auto& [path, content] : fx.gameTree())
    EXPECT_FALSE(path.ends_with(".krv-staging")) << path;
}

TEST(ArchiveInstall, FindsAListedFileWhateverItsLetterCase) {
  // One name on an NTFS volume: Ǎ and ǎ, fullwidth Ａ and ａ.
  const std::string listed = "UserData/krv/\xC7\x8D\xEF\xBC\xA1.dds";
  test::InstallFixture fx;
  Package pkg = archivePackage({spec(listed, "livery")});
  test::ZipBuilder zip;
  // Folder names differ in ASCII case and the file name in non-ASCII case, so folding ASCII
  // letters alone would not find the entry.
  zip.file("userdata/KRV/\xC7\x8E\xEF\xBD\x81.dds", "livery");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  ASSERT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
  EXPECT_EQ(fx.game(listed), "livery");
}

TEST(ArchiveInstall, RefusalsLeaveGameFolderUntouched) {
  struct Case {
    const char* label;
    std::vector<test::ZipItem> extra;  // entries besides the listed file
    // The "neW" case keeps the three-byte length of "new", so the size agrees and only the hash
    // can fail.
    std::string listedContent;         // what the archive holds for the listed file
    // Changes the package after its archive is stored, which makes the two disagree: Size becomes
    // 99, for example, while the entry still holds three bytes. An empty function means no change.
    std::function<void(Package&)> tweak;
    // Compared in full, so rewording an error in the installer means updating it here.
    std::string error;
  } cases[] = {
      {"symlink entry",
       {entry("UserData/link", "x", 0120777u << 16)},
       "new",
       {},
       "ZIP contains a symlink"},
      {"unlisted reserved name",
       {entry("UserData/aux.txt", "x")},
       "new",
       {},
       "Reserved Windows path: \"UserData/aux.txt\""},
      {"unlisted name ending in a dot",
       {entry("UserData/x.", "x")},
       "new",
       {},
       "Unsafe path: \"UserData/x.\""},
      {"duplicate path key",
       {entry("vehicles\\textures\\customliveries\\KRV\\CAR1.DDS", "x")},
       "new",
       {},
       "Duplicate file in ZIP: vehicles\\textures\\customliveries\\KRV\\CAR1.DDS"},
      {"unlisted device name with a superscript digit",
       {entry("UserData/COM\xC2\xB9.txt", "x")},
       "new",
       {},
       "Reserved Windows path: \"UserData/COM\xC2\xB9.txt\""},
      {"duplicate path key beyond Latin-1",
       {entry("UserData/\xC7\x8D.dds", "x"), entry("userdata/\xC7\x8E.dds", "y")},
       "new",
       {},
       "Duplicate file in ZIP: userdata/\xC7\x8E.dds"},
      {"listed file missing",
       {},
       "new",
       [](Package& p) { p.Files.push_back(spec("UserData/gone.txt", "g")); },
       "File missing from ZIP: UserData/gone.txt"},
      {"size mismatch",
       {},
       "new",
       [](Package& p) { p.Files[0].Size = 99; },
       "File size mismatch: " + kLivery},
      {"wrong content", {}, "neW", {}, "File " + kLivery + " failed SHA-256 verification"},
      {"outside permitted folders",
       {entry("Cars/x.bin", "x")},
       "new",
       [](Package& p) { p.Files.insert(p.Files.begin(), spec("Cars/x.bin", "x")); },
       "Automatic installation to Cars/x.bin is not permitted"},
      {"archive digest differs",
       {},
       "new",
       [](Package& p) { p.ArchiveSHA256[0] = p.ArchiveSHA256[0] == 'a' ? 'b' : 'a'; },
       "Downloaded archive SHA-256 mismatch"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one refusal's leftovers from affecting the next.
    test::InstallFixture fx;
    fx.putGame(kLivery, "old");
    Package pkg = archivePackage({spec(kLivery, "new")});
    test::ZipBuilder zip;
    zip.file(kLivery, c.listedContent);
    for (const auto& item : c.extra) zip.add(item);
    fx.storeArchive(pkg, zip.build());
    if (c.tweak) c.tweak(pkg);
    fx.publish({pkg});
    const auto before = fx.gameTree();
    EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), c.error) << c.label;
    EXPECT_EQ(fx.gameTree(), before) << c.label;
    EXPECT_EQ(fx.countInData("stage-"), 0) << c.label;
    // With no Backups folder, the refusal must have come before any backup was made.
    EXPECT_FALSE(test::exists(fx.dataDir() + "/Backups")) << c.label;
  }
}

TEST(ArchiveInstall, PreconditionsInOrder) {
  test::InstallFixture fx;
  Package pkg = archivePackage({spec(kLivery, "new")});
  fx.publish({pkg});
  EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), "Download the package first");
  // A path of spaces counts as not set. The archive is still missing too, so getting the folder
  // message shows that the folder is checked first.
  fx.app().Config.AMS2Path = "  ";
  EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)),
            "Choose the Automobilista 2 installation folder");
}

// Five files, two of which existed; the third replacement fails because a
// folder stands where its staging copy must go. The game folder must end up
// exactly as it was.
TEST(ArchiveInstall, FailedReplacementRollsBack) {
  test::InstallFixture fx;
  std::vector<FileSpec> files;
  test::ZipBuilder zip;
  for (int i = 1; i <= 5; ++i) {
    std::string rel = "UserData/krv/f" + std::to_string(i) + ".txt";
    files.push_back(spec(rel, "new " + std::to_string(i)));
    zip.file(rel, "new " + std::to_string(i));
  }
  // Files 1 and 4 exist beforehand and 2, 3 and 5 do not, so a rollback at the third has to
  // restore an overwritten file and also remove a newly created one.
  fx.putGame("UserData/krv/f1.txt", "original 1");
  fx.putGame("UserData/krv/f4.txt", "original 4");
  ASSERT_TRUE(fs::makeDirs(fx.gameDir() + "/UserData/krv/f3.txt.krv-staging", 0755));
  Package pkg = archivePackage(files);
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  // Taken after the blocking folder is made, so that folder is part of the expected state.
  auto before = fx.gameTree();

  EXPECT_NE(errorText(fx.app().install(Context::background(), pkg)), "");
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_EQ(fx.countInData("stage-"), 0);
}

TEST(ArchiveInstall, CancelledBeforeReplacingChangesNothing) {
  test::InstallFixture fx;
  fx.putGame(kLivery, "old");
  Package pkg = archivePackage({spec(kLivery, "new")});
  test::ZipBuilder zip;
  zip.file(kLivery, "new");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Cancelled before install is called, so the context is already dead when the install first
  // looks at it.
  cancel();
  auto before = fx.gameTree();
  auto r = fx.app().install(ctx, pkg);
  // Must stop the test on success, since the next line reads the error.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled());
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_FALSE(test::exists(fx.dataDir() + "/Backups"));
  EXPECT_EQ(fx.countInData("stage-"), 0);
}

TEST(ArchiveInstall, LinkedUpdateVersionIsLeftAlone) {
  test::InstallFixture fx;
  Package base = archivePackage({spec(kLivery, "base version")});
  Package update = archivePackage({spec(kLivery, "update version")});
  update.ID = "krv-skins-update";
  // This link, together with the game file already matching the update's content, is what makes
  // the base install leave the file alone. Only the base archive is stored, but both packages are
  // published.
  update.BasePackageID = base.ID;
  fx.putGame(kLivery, "update version");
  test::ZipBuilder zip;
  zip.file(kLivery, "base version");
  fx.storeArchive(base, zip.build());
  fx.publish({base, update});

  ASSERT_EQ(errorText(fx.app().install(Context::background(), base)), "");
  EXPECT_EQ(fx.game(kLivery), "update version");
  EXPECT_EQ(fx.app().Job.Percent, 100);
  EXPECT_TRUE(fx.app().Job.Message.starts_with("Installation complete. Backup: "));
  // The completion message has its usual backup prefix even though nothing was replaced and no
  // Backups folder exists.
  EXPECT_FALSE(test::exists(fx.dataDir() + "/Backups"));
}

TEST(ArchiveInstall, RepeatedInstallKeepsEarlierBackups) {
  test::InstallFixture fx;
  fx.putGame(kLivery, "driver's own");
  Package pkg = archivePackage({spec(kLivery, "new")});
  test::ZipBuilder zip;
  zip.file(kLivery, "new");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  ASSERT_TRUE(fx.app().install(Context::background(), pkg));
  const std::string first = fx.app().Job.Message;
  fx.putGame(kLivery, "changed since");  // else the second install has nothing to replace
  ASSERT_TRUE(fx.app().install(Context::background(), pkg));
  const std::string second = fx.app().Job.Message;
  // However quickly the second install follows, the first backup survives.
  ASSERT_NE(first, second);
  const std::string prefix = "Installation complete. Backup: ";
  EXPECT_EQ(test::readAll(*safeTarget(first.substr(prefix.size()), kLivery)), "driver's own");
  // The second backup holds what the second install replaced, not the driver's original, which
  // only the first one keeps.
  EXPECT_EQ(test::readAll(*safeTarget(second.substr(prefix.size()), kLivery)), "changed since");
  EXPECT_EQ(fx.game(kLivery), "new");
}

#ifndef _WIN32
TEST(ArchiveInstall, SymlinkedFolderInGameIsRefusedBeforeWriting) {
  test::InstallFixture fx;
  test::TempDir outside;
  ASSERT_TRUE(fs::makeDirs(fx.gameDir() + "/UserData", 0755));
  // UserData is a real folder and only krv below it is a link, so checking just the top folder of
  // the path would miss it.
  std::filesystem::create_directory_symlink(outside.path(),
                                            fs::toPath(fx.gameDir() + "/UserData/krv"));
  Package pkg = archivePackage({spec("UserData/krv/setup.json", "{}")});
  test::ZipBuilder zip;
  zip.file("UserData/krv/setup.json", "{}");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  auto r = fx.app().install(Context::background(), pkg);
  EXPECT_TRUE(errorText(r).starts_with("Unsafe symlink at ")) << errorText(r);
  // Following the link would have put the file here, outside the game folder.
  EXPECT_FALSE(test::exists(outside / "setup.json"));
}
#endif

}  // namespace
}  // namespace krv
