// RESTORE PREVIOUS, REMOVE and the retention rules, on archive and
// files-source installs, with the install history as their only guide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <shared_mutex>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/install/install_journal.h"
#include "core/jobs/snapshot.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"
#include "support/zip_builder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace krv {
namespace {

using test::FaultEnv;
using test::Op;
using Tree = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>;

const std::string kOwn = "UserData/krv/setup.xml";  // the driver's own file

// A path as the messages show it: with the platform's own separator.
std::string shown(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', fs::separator());
  return rel;
}
const std::string kLivery = "Vehicles/Textures/CustomLiveries/krv/car.dds";
const std::string kExtra = "UserData/krv/extra.txt";

std::string errorText(const Status& s) { return s ? std::string() : s.error().text(); }

// Version v of the package, in the download store and the manifest.
Package archiveVersion(test::InstallFixture& fx, const std::string& version, const Files& files) {
  Package p;
  p.ID = "krv-skins";
  p.Name = "KRV skins";
  p.Version = version;
  p.InstallMode = "copy";
  p.URL = "https://example.test/krv-skins.zip";
  test::ZipBuilder zip;
  for (const auto& [path, content] : files) {
    p.Files.push_back(test::spec(path, content));
    zip.file(path, content);
  }
  fx.storeArchive(p, zip.build());
  fx.publish({p});
  return p;
}

Package filesVersion(test::InstallFixture& fx, const std::string& version, const Files& files) {
  Package p;
  p.ID = "krv-patch";
  p.Name = "KRV patch";
  p.Version = version;
  p.Source = "files";
  p.InstallMode = "copy";
  p.URL = "https://example.test/patch/";
  for (const auto& [path, content] : files) p.Files.push_back(test::spec(path, content));
  const std::string store = fx.app().downloadDir(p);
  for (const auto& [path, content] : files) {
    const std::string place = *safeTarget(store, path);
    EXPECT_TRUE(fs::makeDirs(fs::dirName(place), 0700));
    EXPECT_TRUE(fs::writeFile(place, content, 0600));
  }
  EXPECT_TRUE(
      fs::writeFile(fs::join({store, kCompleteMarker}), descriptorFingerprint(p) + "\n", 0600));
  fx.publish({p});
  return p;
}

using Publish = Package (*)(test::InstallFixture&, const std::string&, const Files&);
struct Source {
  const char* name;
  Publish publish;
};
const Source kSources[] = {{"archive", archiveVersion}, {"files", filesVersion}};

Files version(int v) {
  // Every version writes the driver's file; the livery changes every
  // second version; the extra file comes with version 2.
  Files f = {{kOwn, "setup v" + std::to_string(v)},
             {kLivery, "livery v" + std::to_string((v + 1) / 2)}};
  if (v >= 2) f[kExtra] = "extra v" + std::to_string(v);
  return f;
}

void install(test::InstallFixture& fx, const Source& s, int v) {
  Package p = s.publish(fx, std::to_string(v), version(v));
  ASSERT_EQ(errorText(fx.app().install(Context::background(), p)), "") << s.name << " v" << v;
}

std::vector<std::string> namesIn(const std::string& dir) {
  auto names = fs::listDir(dir);
  return names ? *names : std::vector<std::string>();
}

TEST(Restore, StepsBackOneInstallAtATimeToTheDriversOwnFiles) {
  for (const Source& s : kSources) {
    test::InstallFixture fx;
    fx.putGame(kOwn, "the driver's own setup");
    const Tree first = fx.gameTree();
    install(fx, s, 1);
    const Tree afterOne = fx.gameTree();
    install(fx, s, 2);
    const std::string id = fx.app().Manifest->Championships[0].Packages[0].ID;

    const std::string name = fx.app().Manifest->Championships[0].Packages[0].Name;
    EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), id, false)), "") << s.name;
    EXPECT_EQ(fx.gameTree(), afterOne) << s.name;
    EXPECT_EQ(fx.app().Job.Result, "The previous version of " + name + " was restored.") << s.name;
    // The first install had no previous version: what it added goes, and
    // what it replaced is the driver's own again.
    EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), id, false)), "") << s.name;
    EXPECT_EQ(fx.gameTree(), first) << s.name;
    EXPECT_EQ(fx.app().Job.Result, name +
                                       " 1 was undone: the files the install added were removed; "
                                       "the driver's own files are back.")
        << s.name;
    EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), id, false)),
              "No recorded install of " + id)
        << s.name;
    // Nothing is left in the history, nor of the backups it named.
    EXPECT_TRUE(fx.app().History->entries.empty()) << s.name;
    EXPECT_EQ(namesIn(fx.dataDir() + "/Backups"), std::vector<std::string>()) << s.name;
    EXPECT_EQ(fx.leftovers(), std::vector<std::string>()) << s.name;
  }
}

// The linked update of krv-skins that writes the driver's file again.
Package linkedUpdate(test::InstallFixture& fx, const Package& base) {
  Package update;
  update.ID = "krv-skins-update";
  update.Name = "KRV skins update";
  update.Version = "1.1";
  update.InstallMode = "copy";
  update.BasePackageID = base.ID;
  update.URL = "https://example.test/krv-skins-update.zip";
  update.Files = {test::spec(kOwn, "setup v1.1")};
  test::ZipBuilder zip;
  zip.file(kOwn, "setup v1.1");
  fx.storeArchive(update, zip.build());
  fx.publish({base, update});
  return update;
}

// A file that a linked update of the package wrote over it since holds the
// update's version: it is left to the update, named as such, and the
// update's record takes over what stood there before the package, so that
// undoing the update afterwards brings back the driver's own file (or no
// file), also when the hand-over was cut short and the next start ends it.
TEST(Restore, FileTheLinkedUpdateReplacedIsLeftToIt) {
  struct Case {
    const char* label;
    bool driversFile;  // the driver's own file stood there before the package
    bool all;          // REMOVE, or RESTORE PREVIOUS, of the package
    bool livery;       // the package also adds a file that its undo removes
    bool cutShort;     // the hand-over's copy into the update's backup fails once
    const char* result;
  };
  const std::string stays = "1 file stays as KRV skins update installed it: " + shown(kOwn) + ".";
  const Case cases[] = {
      {"replaced, removed", true, true, true, false, "KRV skins was removed; "},
      {"added, restored", false, false, false, false, "KRV skins 1 was undone: "},
      {"replaced, restored, cut short", true, false, false, true, ""},
      {"replaced, removed with the livery, cut short", true, true, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto env = std::make_shared<FaultEnv>();
    test::InstallFixture fx(env);
    if (c.driversFile) fx.putGame(kOwn, "the driver's own setup");
    const Tree first = fx.gameTree();
    Files files = {{kOwn, "setup v1"}};
    if (c.livery) files[kLivery] = "livery v1";
    Package base = archiveVersion(fx, "1", files);
    Package update = linkedUpdate(fx, base);
    ASSERT_EQ(errorText(fx.app().install(Context::background(), base)), "");
    ASSERT_EQ(errorText(fx.app().install(Context::background(), update)), "");

    if (c.cutShort) env->failOn(Op::Copy, "setup.xml.krv-handed", Error("disk full"), 1);
    const Status undone = c.all ? fx.app().removePackage(Context::background(), base.ID, false)
                                : fx.app().restorePrevious(Context::background(), base.ID, false);
    if (c.cutShort) {
      EXPECT_TRUE(env->firstFailedPath().has_value());
      EXPECT_TRUE(test::exists(journalPath(fx.dataDir())));
      fx.restart();
      EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
    } else {
      EXPECT_EQ(errorText(undone), "");
      EXPECT_EQ(fx.app().Job.Result, c.result + stays);
    }
    EXPECT_EQ(fx.game(kOwn), "setup v1.1");
    EXPECT_EQ(fx.game(kLivery), "");
    EXPECT_TRUE(fx.app().History->of(base.ID).empty());

    EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), update.ID, false)), "");
    EXPECT_EQ(fx.gameTree(), first);
    EXPECT_TRUE(fx.app().History->entries.empty());
    EXPECT_EQ(namesIn(fx.dataDir() + "/Backups"), std::vector<std::string>());
  }
}

// An update's file that no record of the client wrote (put there by hand)
// stays too, but the package keeps what stood there before: removing it
// again anyway brings the driver's file back.
TEST(Remove, FileAsTheListedUpdateHoldsItKeepsItsOriginal) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "the driver's own setup");
  const Tree first = fx.gameTree();
  Package base = archiveVersion(fx, "1", {{kOwn, "setup v1"}});
  const Package update = linkedUpdate(fx, base);
  // Another update of the package, listed first, writes the file otherwise:
  // the one whose version the file holds is named.
  Package other = update;
  other.ID = "krv-skins-extra";
  other.Name = "KRV skins extra";
  other.Files = {test::spec(kOwn, "setup v1.2")};
  fx.publish({base, other, update});
  ASSERT_EQ(errorText(fx.app().install(Context::background(), base)), "");
  fx.putGame(kOwn, "setup v1.1");

  EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), base.ID, false)), "");
  EXPECT_EQ(fx.app().Job.Result,
            "KRV skins was removed; 1 file stays as KRV skins update installed it: " + shown(kOwn) +
                "; what stood there before is kept, and removing again puts it back anyway.");
  EXPECT_EQ(fx.game(kOwn), "setup v1.1");
  ASSERT_EQ(fx.app().History->of(base.ID).size(), 1u);
  EXPECT_TRUE(fx.app().History->of(base.ID)[0]->changedLeft);

  EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), base.ID, true)), "");
  EXPECT_EQ(fx.gameTree(), first);
  EXPECT_TRUE(fx.app().History->entries.empty());
}

// A file changed since the install is left alone and named; the history
// keeps it, and the next restore, confirmed "anyway", puts it back.
TEST(Restore, FileChangedSinceIsLeftUnlessAnyway) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "the driver's own setup");
  const Tree first = fx.gameTree();
  install(fx, kSources[0], 2);
  fx.putGame(kOwn, "tuned by the driver after the install");
  const std::string text =
      errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false));
  EXPECT_EQ(text, "KRV skins was restored except 1 file changed since the install: " + shown(kOwn) +
                      ". Restoring again puts it back anyway.");
  EXPECT_EQ(fx.game(kOwn), "tuned by the driver after the install");
  EXPECT_EQ(fx.game(kLivery), "");
  EXPECT_EQ(fx.game(kExtra), "");
  const AppSnapshot snap = fx.app().snapshot();
  EXPECT_EQ(snap.History.at("krv-skins").Files, 1);
  EXPECT_TRUE(snap.History.at("krv-skins").ChangedLeft);

  EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", true)), "");
  EXPECT_EQ(fx.gameTree(), first);
  EXPECT_TRUE(fx.app().History->entries.empty());
}

// Over two installs, the files a restore left because they changed are
// counted apart from every file the package's installs wrote: the undo
// questions count the former.
TEST(Restore, ChangedFilesAreCountedApartFromThePackagesFiles) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "the driver's own setup");
  install(fx, kSources[0], 1);
  install(fx, kSources[0], 2);
  fx.putGame(kOwn, "tuned by the driver after the install");
  EXPECT_NE(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)), "");
  const PackageHistory h = fx.app().snapshot().History.at("krv-skins");
  EXPECT_TRUE(h.ChangedLeft);
  EXPECT_GT(h.Files, 1);  // the two installs' files
  EXPECT_EQ(h.ChangedLast, 1);
  EXPECT_EQ(h.ChangedAll, 1);
}

// Weekly versions with one backup kept: the driver's own file moves to the
// originals folder when its backup folder goes, old downloads go, and
// REMOVE brings back the very first state.
TEST(Remove, ReturnsTheFolderToItsFirstStateAfterBackupsWereCleanedUp) {
  for (const Source& s : kSources) {
    test::InstallFixture fx;
    fx.app().Config.KeepBackups = 1;
    fx.putGame(kOwn, "the driver's own setup");
    const Tree first = fx.gameTree();
    std::vector<Package> versions;
    for (int v = 1; v <= 4; ++v) {
      install(fx, s, v);
      versions.push_back(fx.app().Manifest->Championships[0].Packages[0]);
    }
    const std::string id = versions.back().ID;
    const std::vector<std::string> backups = namesIn(fx.dataDir() + "/Backups");
    // The last install's backup folder and the originals folder.
    EXPECT_EQ(backups.size(), 2u) << s.name;
    EXPECT_EQ(test::readAll(fx.dataDir() + "/Backups/originals/" + id + "/" + kOwn),
              "the driver's own setup")
        << s.name;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const std::string download = s.publish == archiveVersion ? fx.app().downloadPath(versions[i])
                                                               : fx.app().downloadDir(versions[i]);
      EXPECT_EQ(test::exists(download), i + 1 == versions.size()) << s.name << " " << download;
    }
    EXPECT_EQ(fx.app().snapshot().History.at(id).Files, 3) << s.name;

    EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), id, false)), "") << s.name;
    EXPECT_EQ(fx.gameTree(), first) << s.name;
    EXPECT_EQ(namesIn(fx.dataDir() + "/Backups/originals"), std::vector<std::string>()) << s.name;
    EXPECT_TRUE(fx.app().History->entries.empty()) << s.name;
  }
}

// The last install as the window's card showed it, for the question.
PackageRef shownInstall(test::InstallFixture& fx, const std::string& id) {
  const PackageHistory h = fx.app().snapshot().History.at(id);
  return {id, h.Version, h.Backup, h.ChangedLeft};
}

Job jobAfter(test::InstallFixture& fx) {
  fx.app().waitForJobs();
  std::shared_lock lock(fx.app().mu);
  return fx.app().Job;
}

// An undo acts on the install the driver was asked about, or on nothing:
// a newer install, an undo made elsewhere (the command line) or a restore
// that left changed files since the question each refuse it, and the game
// folder stays as it is.
TEST(Restore, UndoesOnlyTheInstallTheDriverConfirmed) {
  struct Case {
    const char* label;
    JobKind kind;
    // What happens while the question is open.
    std::function<void(test::InstallFixture&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"a newer version was installed", JobKind::Restore,
       [](test::InstallFixture& fx) { install(fx, kSources[0], 3); }},
      {"a newer version was installed (REMOVE)", JobKind::Remove,
       [](test::InstallFixture& fx) { install(fx, kSources[0], 3); }},
      {"the install was restored elsewhere", JobKind::Restore,
       [](test::InstallFixture& fx) {
         ASSERT_EQ(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)),
                   "");
       }},
      {"a restore left a changed file", JobKind::Restore,
       [](test::InstallFixture& fx) {
         fx.putGame(kOwn, "tuned by the driver");
         ASSERT_NE(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)),
                   "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::InstallFixture fx;
    fx.putGame(kOwn, "the driver's own setup");
    install(fx, kSources[0], 1);
    install(fx, kSources[0], 2);
    const PackageRef asked = shownInstall(fx, "krv-skins");
    EXPECT_EQ(asked.Version, "2");
    c.meanwhile(fx);
    const Tree before = fx.gameTree();
    // The window's check against the history it knows.
    auto refused = fx.app().launchJob(c.kind, "krv-skins", std::vector<PackageRef>{asked});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kPackagesChanged);
    // The job's own check, under the install lock, against the history on
    // disk (what another process changed is seen there first).
    const bool all = c.kind == JobKind::Remove;
    const Status direct =
        all ? fx.app().removePackage(Context::background(), "krv-skins", false, asked)
            : fx.app().restorePrevious(Context::background(), "krv-skins", false, asked);
    EXPECT_EQ(errorText(direct), kPackagesChanged);
    EXPECT_EQ(fx.gameTree(), before);
  }

  // What is still the last install is undone.
  test::InstallFixture fx;
  install(fx, kSources[0], 1);
  const Tree afterOne = fx.gameTree();
  install(fx, kSources[0], 2);
  ASSERT_TRUE(fx.app().launchJob(JobKind::Restore, "krv-skins",
                                 std::vector<PackageRef>{shownInstall(fx, "krv-skins")}));
  EXPECT_EQ(jobAfter(fx).Error, "");
  EXPECT_EQ(fx.gameTree(), afterOne);
}

// A restore puts back what the last install replaced from that install's
// own backup folder. With the folder gone it refuses, rather than reach for
// the originals kept from before the first install, and its failure names
// the operation and the package.
TEST(Restore, RefusesWithoutTheLastInstallsBackupFolder) {
  test::InstallFixture fx;
  fx.app().Config.KeepBackups = 1;
  fx.putGame(kOwn, "the driver's own setup");
  install(fx, kSources[0], 1);
  install(fx, kSources[0], 2);
  ASSERT_TRUE(test::exists(fx.dataDir() + "/Backups/originals/krv-skins/" + kOwn));
  const PackageRef last = shownInstall(fx, "krv-skins");
  ASSERT_TRUE(fs::removeAll(last.Backup));
  const Tree before = fx.gameTree();
  const std::string gone =
      "The backups of the last install of KRV skins are gone; REMOVE still takes the package out.";
  EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)), gone);
  EXPECT_EQ(fx.gameTree(), before);
  // The card no longer offers what cannot work.
  EXPECT_FALSE(fx.app().snapshot().History.at("krv-skins").Restorable);

  ASSERT_TRUE(fx.app().launchJob(JobKind::Restore, "krv-skins", std::vector<PackageRef>{last}));
  const Job job = jobAfter(fx);
  EXPECT_EQ(job.Error, "Restore of KRV skins failed: " + gone);
  EXPECT_EQ(job.Kind, JobKind::Restore);
  EXPECT_EQ(fx.gameTree(), before);
  // So does a client started after the folder went.
  fx.app().loadHistory();
  EXPECT_FALSE(fx.app().snapshot().History.at("krv-skins").Restorable);
  // REMOVE still brings back the state before the first install.
  ASSERT_TRUE(fx.app().launchJob(JobKind::Remove, "krv-skins", std::vector<PackageRef>{last}));
  EXPECT_EQ(jobAfter(fx).Error, "");
  EXPECT_EQ(fx.game(kOwn), "the driver's own setup");
}

// A restore that left changed files did its work: the job tells what it
// did, not that the operation failed, and still does not end as done.
TEST(Restore, JobThatLeftChangedFilesTellsWhatItDid) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "the driver's own setup");
  install(fx, kSources[0], 2);
  fx.putGame(kOwn, "tuned by the driver after the install");
  ASSERT_TRUE(fx.app().launchJob(JobKind::Remove, "krv-skins",
                                 std::vector<PackageRef>{shownInstall(fx, "krv-skins")}));
  const Job job = jobAfter(fx);
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_FALSE(job.Cancelled);
  EXPECT_EQ(job.Error, "KRV skins was removed except 1 file changed since the install: " +
                           shown(kOwn) + ". Removing again puts it back anyway.");
  EXPECT_EQ(fx.game(kLivery), "");
  EXPECT_EQ(fx.game(kOwn), "tuned by the driver after the install");
}

// History that another process moved on is seen when the job's own check
// finds it: the card shows the new last install, and the question asked
// about it goes through.
TEST(Restore, RefusalOnAMovedHistoryShowsTheHistoryOnDisk) {
  test::InstallFixture fx;
  install(fx, kSources[0], 1);
  const PackageRef painted = shownInstall(fx, "krv-skins");
  install(fx, kSources[0], 2);
  const PackageRef asked = shownInstall(fx, "krv-skins");
  const auto known = fx.app().History;
  install(fx, kSources[0], 3);
  // As this process knew it before another one installed version 3.
  auto forget = [&] {
    std::unique_lock lock(fx.app().mu);
    fx.app().History = known;
  };
  forget();
  ASSERT_TRUE(fx.app().launchJob(JobKind::Restore, "krv-skins", std::vector<PackageRef>{asked}));
  EXPECT_EQ(jobAfter(fx).Error, std::string("Restore of KRV skins failed: ") + kPackagesChanged);
  EXPECT_EQ(shownInstall(fx, "krv-skins").Version, "3");
  // Refused before the job starts, on a question older than the history
  // this process knows: the history on disk shows from then on too.
  forget();
  EXPECT_EQ(
      errorText(fx.app().launchJob(JobKind::Remove, "krv-skins", std::vector<PackageRef>{painted})),
      kPackagesChanged);
  const PackageRef now = shownInstall(fx, "krv-skins");
  EXPECT_EQ(now.Version, "3");
  ASSERT_TRUE(fx.app().launchJob(JobKind::Restore, "krv-skins", std::vector<PackageRef>{now}));
  EXPECT_EQ(jobAfter(fx).Error, "");
  EXPECT_EQ(fx.game(kOwn), "setup v2");
}

// "Anyway" puts back only what an earlier undo left alone and named; a
// file the driver changed after that is left again and named, never lost.
TEST(Remove, AnywayOverwritesOnlyTheFilesNamedBefore) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "the driver's own setup");
  install(fx, kSources[0], 1);
  install(fx, kSources[0], 2);
  fx.putGame(kExtra, "the driver's extra");
  ASSERT_NE(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)), "");
  EXPECT_EQ(fx.game(kOwn), "setup v1");
  fx.putGame(kOwn, "tuned after the restore");
  const PackageRef last = shownInstall(fx, "krv-skins");
  ASSERT_TRUE(last.ChangedLeft);
  EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), "krv-skins", true, last)),
            "KRV skins was removed except 1 file changed since the install: " + shown(kOwn) +
                ". Removing again puts it back anyway.");
  EXPECT_EQ(fx.game(kOwn), "tuned after the restore");
  EXPECT_EQ(fx.game(kExtra), "");
  EXPECT_EQ(fx.game(kLivery), "");
  // Named now: the next removal "anyway" puts the driver's first file back.
  EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), "krv-skins", true)), "");
  EXPECT_EQ(fx.game(kOwn), "the driver's own setup");
  EXPECT_TRUE(fx.app().History->entries.empty());
}

// Only what the history names, in the client's own naming, is deleted:
// the backups the last installs need, other packages' downloads, versions
// never installed, and folders of the driver's stay.
TEST(Retention, KeepsWhatItDidNotCreateAndWhatHistoryNeeds) {
  test::InstallFixture fx;
  fx.app().Config.KeepBackups = 2;
  const std::vector<std::string> foreign = {
      "Backups/my-own-backups/notes.txt",
      "Backups/20200101-000000-krv-skins/x.txt",
      "Downloads/krv-skins-1.zip.backup",
  };
  // Downloads of versions the manifest does not list go, whoever made them.
  const std::vector<std::string> unlisted = {
      "Downloads/krv-skins-0.9.zip",
      "Downloads/krv-skins-extra-1.zip",
      "Downloads/other-1.zip",
      "Downloads/other-1-files/UserData/a.txt",
  };
  for (const auto* list : {&foreign, &unlisted}) {
    for (const std::string& rel : *list) {
      ASSERT_TRUE(fs::makeDirs(fs::dirName(fx.dataDir() + "/" + rel), 0700));
      ASSERT_TRUE(fs::writeFile(fx.dataDir() + "/" + rel, "mine", 0600));
    }
  }
  fx.putGame(kOwn, "own");
  for (int v = 1; v <= 4; ++v) install(fx, kSources[0], v);
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  for (const std::string& rel : foreign) {
    EXPECT_EQ(test::readAll(fx.dataDir() + "/" + rel), "mine") << rel;
  }
  for (const std::string& rel : unlisted)
    EXPECT_FALSE(test::exists(fx.dataDir() + "/" + rel)) << rel;
  const auto entries = fx.app().History->of("krv-skins");
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->backupKept, i >= 2) << i;
    EXPECT_EQ(test::exists(entries[i]->backupDir), i >= 2) << entries[i]->backupDir;
  }
  // The two kept installs can both be undone.
  EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)), "");
  EXPECT_EQ(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)), "");
  EXPECT_EQ(fx.game(kOwn), "setup v2");
  EXPECT_FALSE(fx.app().snapshot().History.at("krv-skins").Restorable);
}

// The defaults in place of a config.json that could not be read keep
// every backup and every download: the driver's count and league are not
// known.
TEST(Retention, DeletesNothingOnTheDefaultsOfUnreadableSettings) {
  test::InstallFixture fx;
  fx.app().Config.KeepBackups = 1;
  fx.app().ConfigProblem = configProblemText("line 1: unexpected '}'");
  const std::string unlisted = fx.dataDir() + "/Downloads/other-1.zip";
  ASSERT_TRUE(fs::makeDirs(fs::dirName(unlisted), 0700));
  ASSERT_TRUE(fs::writeFile(unlisted, "mine", 0600));
  fx.putGame(kOwn, "own");
  for (int v = 1; v <= 3; ++v) install(fx, kSources[0], v);
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  EXPECT_TRUE(test::exists(unlisted));
  auto entries = fx.app().History->of("krv-skins");
  ASSERT_EQ(entries.size(), 3u);
  for (const auto* e : entries) EXPECT_TRUE(test::exists(e->backupDir)) << e->backupDir;

  // Readable settings again: the rules apply.
  fx.app().ConfigProblem.clear();
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  EXPECT_FALSE(test::exists(unlisted));
  entries = fx.app().History->of("krv-skins");
  EXPECT_FALSE(test::exists(entries[0]->backupDir));
  EXPECT_TRUE(test::exists(entries[2]->backupDir));
}

// CLEAN UP keeps the count the driver confirmed, not the saved one; a
// count out of bounds starts nothing.
TEST(Retention, TheCleanUpJobKeepsTheConfirmedCount) {
  test::InstallFixture fx;
  fx.app().Config.KeepBackups = 3;
  for (int v = 1; v <= 3; ++v) install(fx, kSources[0], v);
  for (int bad : {0, kKeepBackupsMax + 1}) {
    EXPECT_NE(errorText(fx.app().launchJob(JobKind::CleanUp, "", std::nullopt, bad)), "") << bad;
  }
  ASSERT_EQ(errorText(fx.app().launchJob(JobKind::CleanUp, "", std::nullopt, 1)), "");
  fx.app().waitForJobs();
  EXPECT_EQ(fx.app().snapshot().Job.Error, "");
  EXPECT_EQ(fx.app().Config.KeepBackups, 3) << "the saved count stays";
  // What went and what stays, by the count the job was given.
  const std::string told = fx.app().snapshot().Job.Result;
  EXPECT_TRUE(told.starts_with("Freed ") && !told.starts_with("Freed 0 bytes")) << told;
  EXPECT_TRUE(
      told.ends_with(": the downloads of the versions the league lists and the backups of each "
                     "package's last install"))
      << told;
  const auto entries = fx.app().History->of("krv-skins");
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(test::exists(entries[i]->backupDir), i == 2) << entries[i]->backupDir;
  }
}

// An install or restore that did not happen leaves no backup folder: one
// rolled back removes its own, and CLEAN UP removes those that nothing
// names (a killed restore's undo folder). Folders from before the history
// stay: they may hold the only copy of a driver's files.
TEST(Retention, BackupsOfWorkThatDidNotHappenGo) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    auto env = std::make_shared<FaultEnv>();
    test::InstallFixture fx(env);
    fx.putGame(kOwn, "own");
    fx.putGame(kLivery, "livery of my own");
    install(fx, s, 1);
    const auto before = namesIn(fx.dataDir() + "/Backups");
    ASSERT_EQ(before.size(), 1u);

    // The second replacement fails: the first is undone from the backup.
    Package p = s.publish(fx, "2", version(3));
    env->failAt(Op::Rename, env->count(Op::Rename) + 3);
    ASSERT_NE(errorText(fx.app().install(Context::background(), p)), "");
    EXPECT_EQ(fx.game(kOwn), "setup v1");
    EXPECT_EQ(namesIn(fx.dataDir() + "/Backups"), before);
    // A backup that fails on the way (a full disk) leaves none either.
    env->failAt(Op::Copy, env->count(Op::Copy) + 2);
    EXPECT_NE(errorText(fx.app().install(Context::background(), p)).find("Backup failed"),
              std::string::npos);
    EXPECT_EQ(namesIn(fx.dataDir() + "/Backups"), before);

    const std::string unnamed = "Backups/29991231-235959-krv-skins-undo/UserData/krv/setup.xml";
    const std::string preHistory = "Backups/20200101-000000-krv-skins/UserData/krv/setup.xml";
    for (const std::string& rel : {unnamed, preHistory}) {
      ASSERT_TRUE(fs::makeDirs(fs::dirName(fx.dataDir() + "/" + rel), 0700));
      ASSERT_TRUE(fs::writeFile(fx.dataDir() + "/" + rel, "a copy", 0600));
    }
    ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
    EXPECT_FALSE(test::exists(fx.dataDir() + "/Backups/29991231-235959-krv-skins-undo"));
    EXPECT_TRUE(test::exists(fx.dataDir() + "/" + preHistory));
    for (const std::string& name : before) {
      EXPECT_TRUE(test::exists(fx.dataDir() + "/Backups/" + name)) << name;
    }
    // What the history names still restores.
    EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), p.ID, true)), "");
    EXPECT_EQ(fx.game(kOwn), "own");
  }
}

// A rollback keeps its backup while the journal that names it stays (held
// by a scanner, say): the next start acts on that journal and needs it.
TEST(Retention, RollbackKeepsTheBackupItsJournalStillNames) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    auto env = std::make_shared<FaultEnv>();
    test::InstallFixture fx(env);
    fx.putGame(kOwn, "own");
    install(fx, s, 1);
    const auto before = namesIn(fx.dataDir() + "/Backups");
    Package p = s.publish(fx, "2", version(3));
    env->failAt(Op::Rename, env->count(Op::Rename) + 3);
    env->failOn(Op::Delete, "install-journal.json",
                Error("install-journal.json is in use", ErrorKind::Locked, 32), 1000);
    ASSERT_NE(errorText(fx.app().install(Context::background(), p)), "");
    EXPECT_EQ(fx.game(kOwn), "setup v1");
    auto journal = readJournal(*realEnv(), fx.dataDir());
    ASSERT_TRUE(journal && *journal);
    EXPECT_TRUE(test::exists((*journal)->backupDir)) << "the journal names a deleted folder";
    EXPECT_EQ(namesIn(fx.dataDir() + "/Backups").size(), before.size() + 1);

    // Once the journal can go, the next start finishes with it and the
    // work goes on.
    fx.restart();
    EXPECT_EQ(fx.game(kOwn), "setup v1");
    EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
    ASSERT_EQ(errorText(fx.app().install(Context::background(), p)), "");
    EXPECT_EQ(fx.game(kOwn), "setup v3");
  }
}

// CLEAN UP deletes a backup folder only when nothing may name it: a
// history that names it under another spelling of the data folder, a
// journal set aside as rejected and a history set aside as corrupt each
// keep theirs.
TEST(Retention, BackupsNamedUnderAnySpellingOrSetAsideStay) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "own");
  install(fx, kSources[0], 1);
  install(fx, kSources[0], 2);
  // The history as another process spelt the data folder.
  const std::string data = fx.dataDir();
#ifdef _WIN32
  std::string other = data;
  for (char& c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#else
  const std::string other = data + "-alias";
  ASSERT_EQ(::symlink(data.c_str(), other.c_str()), 0);
#endif
  std::string text = test::readAll(historyPath(data));
  for (std::size_t at = 0; (at = text.find(data, at)) != std::string::npos; at += other.size())
    text.replace(at, data.size(), other);
  // The first install began the history a while ago: the second's folder
  // is stamped later than that.
  const std::size_t time = text.find("\"time\"");
  ASSERT_NE(time, std::string::npos);
  const std::size_t value = text.find('"', text.find(':', time)) + 1;
  text.replace(value, 19, "2020-01-01 00:00:00");
  ASSERT_TRUE(fs::writeFile(historyPath(data), text, 0600));
  const auto installed = namesIn(data + "/Backups");
  ASSERT_EQ(installed.size(), 2u);

  const std::string rejected = "29991231-235957-krv-skins";
  const std::string corrupt = "29991231-235958-krv-skins-2";
  const std::string unnamed = "29991231-235959-krv-skins-undo";
  for (const std::string& name : {rejected, corrupt, unnamed}) {
    ASSERT_TRUE(fs::makeDirs(data + "/Backups/" + name + "/UserData/krv", 0700));
    ASSERT_TRUE(fs::writeFile(data + "/Backups/" + name + "/UserData/krv/setup.xml", "own", 0600));
  }
  ASSERT_TRUE(fs::writeFile(journalPath(data) + ".rejected-2",
                            "{\"backupDir\": \"" + other + "/Backups/" + rejected + "\", \"gam",
                            0600));
  ASSERT_TRUE(fs::writeFile(historyPath(data) + ".corrupt",
                            "{\"installs\": [{\"backupDir\": \"D:/x/Backups/" + corrupt + "\"",
                            0600));

  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  for (const std::string& name : installed) {
    EXPECT_TRUE(test::exists(data + "/Backups/" + name)) << name;
  }
  EXPECT_TRUE(test::exists(data + "/Backups/" + rejected));
  EXPECT_TRUE(test::exists(data + "/Backups/" + corrupt));
  EXPECT_FALSE(test::exists(data + "/Backups/" + unnamed));
}

// A store that goes stops counting as complete before its files go: a
// client killed while deleting it leaves no marker over a partial store.
TEST(Retention, KilledRemovalLeavesNoCompleteMarkerOverAPartialStore) {
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  Package old = filesVersion(fx, "1", {{kOwn, "setup v1"}, {kExtra, "extra v1"}});
  const std::string store = fx.app().downloadDir(old);
  filesVersion(fx, "2", {{kOwn, "setup v2"}});
  bool killed = false;
  env->onOperation = [&](Op op, const std::string& path) {
    if (killed || op != Op::Delete || path != store) return;
    // The folder's deletion gets as far as one file.
    killed = true;
    EXPECT_TRUE(fs::removeFile(*safeTarget(store, kOwn)));
    env->crashAt(Op::Delete, env->count(Op::Delete) + 1);
  };
  (void)fx.app().cleanUp(Context::background());
  ASSERT_TRUE(killed);
  auto complete = markerMatches(*realEnv(), store, old);
  ASSERT_TRUE(complete);
  EXPECT_FALSE(*complete) << "a partial store counts as downloaded";
}

// The running job's packages keep their downloads, whether archive or
// file store, even when a manifest published meanwhile no longer lists
// them: the job still reads them.
TEST(Retention, RunningJobKeepsItsFileStore) {
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  Package p = filesVersion(fx, "1", {{kOwn, "setup v1"}});
  const std::string store = fx.app().downloadDir(p);
  bool cleaned = false;
  env->onOperation = [&](Op op, const std::string& path) {
    if (cleaned || op != Op::MakeDir || path != store) return;
    cleaned = true;
    // Another install's clean-up, after a refresh that lists version 2.
    Package next = p;
    next.Version = "2";
    fx.publish({next});
    (void)fx.app().cleanUp(Context::background());
  };
  ASSERT_TRUE(fx.app().launchJob(JobKind::Download, p.ID));
  fx.app().waitForJobs();
  ASSERT_TRUE(cleaned);
  EXPECT_TRUE(test::exists(*safeTarget(store, kOwn))) << "the job's store went";
  EXPECT_EQ(fx.app().Job.Stage, krv::Stage::Done) << fx.app().Job.Message;
}

// Downloads follow the manifest in force: a version it lists stays, and
// "gt3" 2024-r1 and "gt3-2024" r1 keep downloads of their own; one it no
// longer lists goes with its store, part, records and lock file, installed
// or not, under either naming, unless another client is downloading it
// right now.
TEST(Retention, DownloadsFollowTheManifestInForce) {
  test::InstallFixture fx;
  Package gt3;
  gt3.ID = "gt3";
  gt3.Name = "GT3";
  gt3.Version = "2024-r1";
  gt3.InstallMode = "copy";
  gt3.URL = "https://example.test/gt3.zip";
  gt3.Files = {test::spec(kOwn, "gt3 2024-r1")};
  test::ZipBuilder zip;
  zip.file(kOwn, "gt3 2024-r1");
  fx.storeArchive(gt3, zip.build());
  fx.publish({gt3});
  ASSERT_EQ(errorText(fx.app().install(Context::background(), gt3)), "");
  Package other = gt3;
  other.ID = "gt3-2024";
  other.Version = "r1";
  other.Files = {test::spec(kOwn, "gt3-2024 r1")};
  test::ZipBuilder otherZip;
  otherZip.file(kOwn, "gt3-2024 r1");
  fx.storeArchive(other, otherZip.build());
  ASSERT_NE(fx.app().downloadPath(other), fx.app().downloadPath(gt3));
  fx.publish({gt3, other});
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  for (const Package* p : {&gt3, &other}) {
    EXPECT_TRUE(fileIsVerified(fx.app().env(), fx.app().downloadPath(*p), p->ArchiveSHA256))
        << p->ID;
  }
  // gt3 moves on to 2025 while gt3-2024 r1 is published beside it.
  Package newer = gt3;
  newer.Version = "2025";
  newer.Files = {test::spec(kOwn, "gt3 2025")};
  test::ZipBuilder newerZip;
  newerZip.file(kOwn, "gt3 2025");
  fx.storeArchive(newer, newerZip.build());
  fx.publish({newer, other});
  ASSERT_EQ(errorText(fx.app().install(Context::background(), newer)), "");
  EXPECT_TRUE(test::exists(fx.app().downloadPath(other))) << "a listed download went";
  EXPECT_FALSE(test::exists(fx.app().downloadPath(gt3))) << "an unlisted download stayed";
  const std::string data = fx.dataDir() + "/";
  // Lock and resume record in the state folder, and as the client before
  // left them in Downloads.
  const std::vector<std::string> unlisted = {"Downloads/gt3-2023.zip",
                                             "Downloads/gt3-2023.zip.part",
                                             "Downloads/gt3-2023.zip.resume",
                                             "Downloads/gt3-2023.lock",
                                             "Downloads/gt3-2023-files/a.txt",
                                             "Downloads/gt3-2023.zip.sha256",
                                             ".download-state/gt3-2023.zip.resume",
                                             ".download-state/gt3-2023.lock"};
  // Versions other clients are downloading: an older client holding its
  // lock in Downloads, and a client holding its lock in the state folder.
  const std::vector<std::string> busy = {"Downloads/gt3-2022.zip.part",
                                         "Downloads/gt3-2021.zip.part",
                                         ".download-state/gt3-2021.zip.resume"};
  for (const std::string& rel : unlisted) {
    ASSERT_TRUE(fs::makeDirs(fs::dirName(data + rel), 0700));
    ASSERT_TRUE(fs::writeFile(data + rel, "x", 0600));
  }
  for (const std::string& rel : busy) ASSERT_TRUE(fs::writeFile(data + rel, "x", 0600));
  auto held = DownloadLock::acquire(*realEnv(), data + "Downloads/gt3-2022.lock");
  ASSERT_TRUE(held);
  auto heldNow = DownloadLock::acquire(*realEnv(), downloadLockPathOf(fx.dataDir(), "gt3-2021"));
  ASSERT_TRUE(heldNow);

  fx.publish({newer, other});
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  EXPECT_TRUE(test::exists(fx.app().downloadPath(other))) << "a listed download went";
  for (const std::string& rel : unlisted) EXPECT_FALSE(test::exists(data + rel)) << rel;
  EXPECT_FALSE(test::exists(data + "Downloads/gt3-2023-files"));
  for (const std::string& rel : busy) {
    EXPECT_TRUE(test::exists(data + rel)) << "another client's download went: " << rel;
  }

  // Once neither lists it, it goes too.
  fx.publish({newer});
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  EXPECT_FALSE(test::exists(fx.app().downloadPath(other)));
}

// A download an older client left under <id>-<version> is taken over by
// the package whose digest it proves, without a new download, whichever
// of the two packages sharing that name it belongs to; one that proves
// neither goes like any unlisted download.
TEST(Retention, OlderClientsDownloadsServeThePackageTheyProve) {
  test::InstallFixture fx;
  fx.putGame(kOwn, "own");
  auto archive = [](const std::string& text) {
    test::ZipBuilder zip;
    zip.file(kOwn, text);
    return zip.build();
  };
  Package gt3;
  gt3.ID = "gt3";
  gt3.Name = "GT3";
  gt3.Version = "2024-r1";
  gt3.InstallMode = "copy";
  gt3.URL = "https://example.test/gt3.zip";
  gt3.Files = {test::spec(kOwn, "gt3")};
  const std::string gt3Zip = archive("gt3");
  gt3.ArchiveSHA256 = test::sha256Hex(gt3Zip);
  Package other = gt3;
  other.ID = "gt3-2024";
  other.Version = "r1";
  other.Files = {test::spec(kOwn, "gt3-2024")};
  const std::string otherZip = archive("gt3-2024");
  other.ArchiveSHA256 = test::sha256Hex(otherZip);
  fx.publish({gt3, other});
  const std::string old = fx.dataDir() + "/Downloads/gt3-2024-r1.zip";
  ASSERT_TRUE(fs::makeDirs(fs::dirName(old), 0700));

  // The archive is gt3-2024's: gt3 leaves it alone, gt3-2024 installs it.
  ASSERT_TRUE(fs::writeFile(old, otherZip, 0600));
  EXPECT_EQ(errorText(fx.app().install(Context::background(), gt3)), "Download the package first");
  EXPECT_EQ(test::readAll(old), otherZip);
  ASSERT_EQ(errorText(fx.app().install(Context::background(), other)), "");
  EXPECT_EQ(fx.game(kOwn), "gt3-2024");
  EXPECT_EQ(test::readAll(fx.app().downloadPath(other)), otherZip);
  EXPECT_FALSE(test::exists(old));

  // gt3's archive under that name is kept through a clean-up, as gt3's.
  ASSERT_TRUE(fs::writeFile(old, gt3Zip, 0600));
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  EXPECT_FALSE(test::exists(old));
  EXPECT_EQ(test::readAll(fx.app().downloadPath(gt3)), gt3Zip);
  EXPECT_EQ(test::readAll(fx.app().downloadPath(other)), otherZip);

  // One that proves neither goes, with its part; the lists' downloads stay.
  removeArchive(fx.app().env(), fx.app().downloadPath(gt3));
  for (const std::string& rel : {old, old + ".part", old + ".sha256"}) {
    ASSERT_TRUE(fs::writeFile(rel, "an older archive", 0600));
  }
  ASSERT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  for (const std::string& rel : {old, old + ".part", old + ".sha256"}) {
    EXPECT_FALSE(test::exists(rel)) << rel;
  }
  EXPECT_EQ(test::readAll(fx.app().downloadPath(other)), otherZip);
}

// The install from a store takes the version's download lock, and proves
// each copy it puts in place: a store file changed after it was proven
// never lands in the game folder under the listed digest.
TEST(StoreInstall, TakesTheDownloadLockAndProvesWhatItCopies) {
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  Package p = filesVersion(fx, "1", {{kOwn, "setup v1"}});
  {
    auto held = DownloadLock::acquire(*realEnv(), downloadLockPath(fx.dataDir(), p));
    ASSERT_TRUE(held);
    EXPECT_EQ(errorText(fx.app().install(Context::background(), p)),
              "Another KRV Client is downloading this package right now");
  }
  const std::string stored = *safeTarget(fx.app().downloadDir(p), kOwn);
  int reads = 0;
  env->onRead = [&](const std::string& path) {
    // Once proven (its last read gives the end), the file changes.
    if (path == stored && ++reads == 2) {
      ASSERT_TRUE(fs::writeFile(stored, "setup vX", 0600));
    }
  };
  EXPECT_EQ(errorText(fx.app().install(Context::background(), p)),
            "Downloaded file is not verified: " + kOwn);
  EXPECT_FALSE(test::exists(fx.gameDir() + "/" + kOwn));
}

// A history that cannot be decoded is ignored with a notice: nothing it
// names is deleted, and the next install sets it aside and begins anew.
TEST(Retention, CorruptHistoryIsNeverUsedToDelete) {
  test::InstallFixture fx;
  fx.app().Config.KeepBackups = 1;
  fx.putGame(kOwn, "own");
  for (int v = 1; v <= 2; ++v) install(fx, kSources[0], v);
  const std::string history = test::readAll(historyPath(fx.dataDir()));
  const std::string damaged = history.substr(0, history.size() / 2);
  ASSERT_TRUE(fs::writeFile(historyPath(fx.dataDir()), damaged, 0600));
  const auto backups = namesIn(fx.dataDir() + "/Backups");
  const auto downloads = namesIn(fx.dataDir() + "/Downloads");

  fx.restart();
  EXPECT_NE(fx.app().Notice.find("The install history cannot be read"), std::string::npos)
      << fx.app().Notice;
  EXPECT_NE(fx.app().Notice.find("nothing it names will be deleted"), std::string::npos);
  EXPECT_TRUE(fx.app().snapshot().History.empty());
  EXPECT_NE(errorText(fx.app().cleanUp(Context::background())).find("Nothing was deleted"),
            std::string::npos);
  EXPECT_NE(errorText(fx.app().removePackage(Context::background(), "krv-skins", true))
                .find("Nothing was changed"),
            std::string::npos);
  EXPECT_EQ(namesIn(fx.dataDir() + "/Backups"), backups);

  install(fx, kSources[0], 3);
  EXPECT_EQ(test::readAll(historyPath(fx.dataDir()) + ".corrupt"), damaged);
  ASSERT_EQ(fx.app().History->entries.size(), 1u);
  for (const std::string& name : backups) {
    EXPECT_TRUE(test::exists(fx.dataDir() + "/Backups/" + name)) << name;
  }
  // Downloads go by the manifest in force, which no longer lists version 2.
  for (const std::string& name : downloads) {
    EXPECT_EQ(test::exists(fx.dataDir() + "/Downloads/" + name), !name.starts_with("krv-skins@2"))
        << name;
  }
}

// Only folders the client made for an install or an undoing count as
// backup folders, and only they are ever deleted as such: a history entry
// that names the driver's kept originals (or any other folder in Backups)
// loses its files on a removal, never that folder.
TEST(Remove, DeletesOnlyBackupFoldersTheClientMade) {
  test::InstallFixture fx;
  const std::string backups = fs::join({fx.dataDir(), "Backups"});
  const struct {
    std::string folder;
    bool accepted;
  } cases[] = {
      {fs::join({backups, "20260101-120000-krv-skins"}), true},
      {fs::join({backups, "20260101-120000-krv-skins-undo-2"}), true},
      {fs::join({backups, kOriginalsFolder}), false},
      {fs::join({backups, kOriginalsFolder, "krv-skins"}), false},
      {fs::join({backups, "20260101-120000-krv-skins", "UserData"}), false},
      {fs::join({backups, "krv-skins"}), false},
      {fs::join({backups, "2026010-120000-krv-skins"}), false},
      {backups, false},
      {fs::join({fx.dataDir(), "Downloads"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(checkBackupFolder(fx.dataDir(), c.folder)), c.accepted) << c.folder;
  }

  // An install that created its one file: its removal empties the entry,
  // whose backup folder would then go.
  const Package pkg = archiveVersion(fx, "1", {{"UserData/krv/new.txt", "new"}});
  ASSERT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
  const std::string kept = fs::join({backups, kOriginalsFolder, "other", "x.txt"});
  ASSERT_TRUE(fs::makeDirs(fs::dirName(kept), 0700));
  ASSERT_TRUE(fs::writeFile(kept, "the driver's original", 0600));
  std::string history = test::readAll(historyPath(fx.dataDir()));
  const std::string made = fx.app().History->entries.at(0).backupDir;
  const std::string named = fs::join({backups, kOriginalsFolder});
  auto escaped = [](std::string p) {
    std::string out;
    for (char ch : p) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    return out;
  };
  const std::size_t at = history.find(escaped(made));
  ASSERT_NE(at, std::string::npos) << history;
  history.replace(at, escaped(made).size(), escaped(named));
  ASSERT_TRUE(fs::writeFile(historyPath(fx.dataDir()), history, 0600));
  fx.restart();
  EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), "krv-skins", false)), "");
  EXPECT_EQ(fx.game("UserData/krv/new.txt"), "");
  EXPECT_EQ(test::readAll(kept), "the driver's original");
}

// A file that already holds the listed bytes is neither backed up nor
// written again, and the history does not claim it.
TEST(Restore, InstallWritesOnlyChangedFiles) {
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  fx.putGame(kOwn, "setup v1");  // already what version 1 lists
  install(fx, kSources[0], 1);
  for (const std::string& line : env->trace()) {
    // Read to compare it, never copied, renamed or deleted.
    if (line.find("setup.xml") != std::string::npos) {
      EXPECT_TRUE(line.starts_with("open ")) << line;
    }
  }
  ASSERT_EQ(fx.app().History->entries.size(), 1u);
  ASSERT_EQ(fx.app().History->entries[0].files.size(), 1u);
  EXPECT_EQ(fx.app().History->entries[0].files[0].rel, safeRel(kLivery).value());
  EXPECT_FALSE(test::exists(fx.app().History->entries[0].backupDir));
}

// A restore killed at any operation: the next start finishes the journal
// (the game folder is as before the restore or as after it, never mixed)
// and the history agrees with the folder.
TEST(Restore, CrashAtEveryOperationIsUndoneAtTheNextStart) {
  auto prepare = [](test::InstallFixture& fx) {
    fx.putGame(kOwn, "own");
    install(fx, kSources[0], 1);
    install(fx, kSources[0], 2);
  };
  Tree before, after;
  std::map<Op, int> counts;
  {
    test::InstallFixture fx;
    prepare(fx);
    before = fx.gameTree();
    auto env = std::make_shared<FaultEnv>();
    fx.reopen(env);
    ASSERT_EQ(errorText(fx.app().restorePrevious(Context::background(), "krv-skins", false)), "");
    after = fx.gameTree();
    for (Op op : test::kAllOps) counts[op] = env->count(op);
  }
  for (Op op : test::kAllOps) {
    for (int n = 1; n <= counts[op]; ++n) {
      const std::string what = std::string(test::opName(op)) + " #" + std::to_string(n);
      test::InstallFixture fx;
      prepare(fx);
      auto env = std::make_shared<FaultEnv>();
      env->crashAt(op, n);
      fx.reopen(env);
      (void)fx.app().restorePrevious(Context::background(), "krv-skins", false);
      fx.restart();
      const Tree now = fx.gameTree();
      EXPECT_TRUE(now == before || now == after) << what;
      const std::size_t entries = fx.app().History->entries.size();
      EXPECT_EQ(entries, now == after ? 1u : 2u) << what;
      EXPECT_EQ(fx.leftovers(), std::vector<std::string>()) << what;
      // Whatever state it is in, the history can take the package out.
      EXPECT_EQ(errorText(fx.app().removePackage(Context::background(), "krv-skins", false)), "")
          << what;
      EXPECT_EQ(fx.game(kOwn), "own") << what;
      EXPECT_EQ(fx.game(kLivery), "") << what;
    }
  }
}

}  // namespace
}  // namespace krv
