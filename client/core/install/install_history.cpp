// install-history.json: {"history":1,"installs":[ENTRY,...]} with
//
//   {"package":ID,"name":NAME,"version":V,"time":T,"game":GAME_FOLDER,
//    "backup":BACKUP_FOLDER,"backupKept":true|false,"changedLeft":true|false,
//    "files":[{"path":REL,"original":true|false,"sha256":HEX},...],"folders":[REL,...]}
#include "core/install/install_history.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "core/install/replace.h"

namespace krv {

namespace {

// A season of weekly installs of many packages stays far below this.
constexpr std::size_t kHistoryReadLimit = 256 << 20;

// Prefixes the reason with what was being read, since the text can reach the user through the
// notice of historyToChange.
Error corrupt(const std::string& why) {
  return Error("The install history cannot be read: " + why);
}

// Returns false both for a missing member and for one of another type, and leaves `out` alone
// then, so that calls can be chained with ||.
bool text(const json::Value& obj, std::string_view key, std::string& out) {
  const json::Value* v = obj.member(key);
  if (v == nullptr || v->type != json::Type::String) return false;
  out = v->text;
  return true;
}

// A missing flag counts as a failure and not as false: whether a backup was kept must not be
// guessed.
bool flag(const json::Value& obj, std::string_view key, bool& out) {
  const json::Value* v = obj.member(key);
  if (v == nullptr || v->type != json::Type::Bool) return false;
  out = v->boolean;
  return true;
}

// Decodes one entry, or nothing of it: a single bad member fails the entry, and readHistory then
// fails the whole history. A partly understood record therefore never decides what is restored or
// deleted.
Result<HistoryEntry> decodeEntry(const json::Value& e) {
  HistoryEntry h;
  // The order of the tests matters. The type comes before the first member lookup, and isPackageID
  // comes last because it needs the id that text() has filled in.
  if (e.type != json::Type::Object || !text(e, "package", h.packageID) ||
      !text(e, "name", h.packageName) || !text(e, "version", h.version) ||
      !text(e, "time", h.time) || !text(e, "game", h.gameDir) || !text(e, "backup", h.backupDir) ||
      !flag(e, "backupKept", h.backupKept) || !flag(e, "changedLeft", h.changedLeft) ||
      !isPackageID(h.packageID)) {
    return fail(corrupt("an entry"));
  }
  const json::Value* files = e.member("files");
  if (files == nullptr || files->type != json::Type::Array) return fail(corrupt("files"));
  for (const json::Value& f : files->items) {
    HistoryFile file;
    if (f.type != json::Type::Object || !text(f, "path", file.rel) ||
        !flag(f, "original", file.original) || !text(f, "sha256", file.sha256) ||
        !isDigest(file.sha256)) {
      return fail(corrupt("files"));
    }
    h.files.push_back(std::move(file));
  }
  // The one member that may be absent, which leaves the list empty. If it is there, it must be an
  // array of strings.
  if (const json::Value* folders = e.member("folders")) {
    if (folders->type != json::Type::Array) return fail(corrupt("folders"));
    for (const json::Value& f : folders->items) {
      if (f.type != json::Type::String) return fail(corrupt("folders"));
      h.folders.push_back(f.text);
    }
  }
  return h;
}

// The counterpart of readHistory and decodeEntry: the member names, their types and the version 1
// must stay in step with what those accept, or the next read rejects the file.
std::string encode(const InstallHistory& history) {
  json::Writer w;
  w.beginObject();
  w.key("history");
  w.integer(1);
  w.key("installs");
  w.beginArray();
  for (const HistoryEntry& h : history.entries) {
    w.beginObject();
    // The pairs hold pointers, so the strings are not copied; the order here is the order in the
    // file.
    for (auto [key, value] : {std::pair{"package", &h.packageID}, std::pair{"name", &h.packageName},
                              std::pair{"version", &h.version}, std::pair{"time", &h.time},
                              std::pair{"game", &h.gameDir}, std::pair{"backup", &h.backupDir}}) {
      w.key(key);
      w.string(*value);
    }
    w.key("backupKept");
    w.boolean(h.backupKept);
    w.key("changedLeft");
    w.boolean(h.changedLeft);
    w.key("files");
    w.beginArray();
    for (const HistoryFile& f : h.files) {
      w.beginObject();
      w.key("path");
      w.string(f.rel);
      w.key("original");
      w.boolean(f.original);
      w.key("sha256");
      w.string(f.sha256);
      w.endObject();
    }
    w.endArray();
    w.key("folders");
    w.beginArray();
    for (const std::string& f : h.folders) w.string(f);
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

// Fills the entry by position, so the values follow the field order of HistoryEntry: the backup is
// kept, nothing was left changed, and the files start empty.
HistoryEntry entryOf(const Journal& j) {
  HistoryEntry h{j.packageID, j.packageName, j.version, j.time, j.gameDir,
                 j.backupDir, true,          false,     {}};
  for (const JournalFile& f : j.files) {
    // A removed file has no digest of written content, so there is nothing of the install to
    // record for it.
    if (!f.removed) h.files.push_back({f.rel, f.original, f.sha256});
  }
  h.folders = j.folders;
  return h;
}

// Deletes a folder that the client made in Backups; anything else stays.
Status removeBackupFolder(Env& env, const std::string& dataDir, const std::string& folder) {
  // A refused folder is reported as success: it is left in place, and the rest of the clean-up
  // goes on. A folder already gone is success too, which lets an interrupted clean-up run again.
  if (!checkBackupFolder(dataDir, folder)) return ok();
  auto removed = env.removeAll(folder);
  if (!removed && removed.error().notFound()) return ok();
  return removed;
}

}  // namespace

// The pointers lead into `entries` and are valid only until that vector changes. The package's
// newest install is the last one.
std::vector<const HistoryEntry*> InstallHistory::of(const std::string& packageID) const {
  std::vector<const HistoryEntry*> out;
  for (const HistoryEntry& e : entries) {
    if (e.packageID == packageID) out.push_back(&e);
  }
  return out;
}

std::string historyPath(const std::string& dataDir) { return fs::join({dataDir, kHistoryName}); }

Result<InstallHistory> readHistory(Env& env, const std::string& dataDir) {
  auto bytes = env.readFile(historyPath(dataDir), kHistoryReadLimit);
  if (!bytes) {
    // Only a missing file means that nothing was installed yet. Any other failure is passed on,
    // since an empty history written back later would wipe out the entries.
    if (bytes.error().notFound()) return InstallHistory{};
    return fail(bytes.error());
  }
  auto doc = json::parse(*bytes);
  if (!doc || doc->type != json::Type::Object) return fail(corrupt("not a history"));
  const json::Value* version = doc->member("history");
  if (version == nullptr || version->type != json::Type::Integer || version->integer != 1) {
    return fail(corrupt("unknown version"));
  }
  const json::Value* installs = doc->member("installs");
  if (installs == nullptr || installs->type != json::Type::Array) {
    return fail(corrupt("installs"));
  }
  InstallHistory history;
  for (const json::Value& e : installs->items) {
    auto entry = decodeEntry(e);
    if (!entry) return fail(entry.error());
    history.entries.push_back(std::move(*entry));
  }
  return history;
}

Status writeHistory(Env& env, const std::string& dataDir, const InstallHistory& history) {
  return env.writeFileDurably(historyPath(dataDir), encode(history), 0600);
}

Result<InstallHistory> historyToChange(Env& env, const std::string& dataDir, std::string* notice) {
  auto history = readHistory(env, dataDir);
  // Errors of another kind go back to the caller with the file untouched: a history that merely
  // could not be opened may be intact.
  if (history || history.error().kind() != ErrorKind::Generic) return history;
  // Not a history of ours: kept for inspection, never acted on.
  const std::string path = historyPath(dataDir);
  std::string aside = path + ".corrupt";
  // Finds a free name, so that earlier files set aside survive: with .corrupt and .corrupt-2
  // present, it ends at .corrupt-3. Because lstat does not follow links, a dangling link also
  // counts as taken.
  for (int n = 2; env.lstat(aside).has_value(); ++n) aside = path + ".corrupt-" + std::to_string(n);
  // If the file cannot be moved, no empty history is handed out, as writing that one would replace
  // the file that was to be kept.
  if (auto renamed = env.rename(path, aside); !renamed) return fail(renamed.error());
  if (notice) {
    *notice = history.error().text() + "; it was kept as " + aside +
              " and a new one begun. Backups and downloads it named are kept.";
  }
  return InstallHistory{};
}

namespace {

// The name newBackupFolder gives: YYYYMMDD-hhmmss-<package id>, with
// "-undo" and "-<n>" possibly part of the id's place.
bool isBackupName(std::string_view name) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (i >= name.size() || name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  };
  // In "00000000-000000-car" the digits fill 0 to 7 and 9 to 14, the dashes stand at 8 and 15, and
  // the rest starts at 16. More than 16 characters means the rest is not empty. Only digits are
  // asked for, not a real date.
  if (name.size() <= 16 || !digits(0, 8) || name[8] != '-' || !digits(9, 6) || name[15] != '-')
    return false;
  // A package id's characters; longer than an id may be, with the suffixes.
  const std::string_view rest = name.substr(16);
  // The first character must pass as an id by itself. The characters allowed after it include no
  // slash or backslash, so the name stays a single path component.
  return isPackageID(rest.substr(0, 1)) && std::all_of(rest.begin(), rest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '.' || c == '_' || c == '-';
         });
}

// Puts the original a hand-over brings into the backup folder of the
// install that takes the file over, through a copy renamed into place; a
// place that already holds it (a repeated run) is left as it is. Until
// the history names that install as the file's keeper, the copy in the
// undone install's backup stays where it was.
Status handOriginal(Env& env, const std::string& dataDir, const JournalHandOver& h) {
  const std::string backups = fs::join({dataDir, "Backups"});
  auto place = safeTarget(h.to, h.rel);
  if (!place) return fail(place.error());
  if (auto inside = checkExistingPath(backups, *place); !inside) return inside;
  // Tested before h.from is looked at: on a repeated run the undone install's backup folder may
  // already be deleted, and the original then exists only here.
  if (auto there = fileSHA256(env, *place); there && sameDigest(*there, h.sha256)) return ok();
  if (auto inside = checkExistingPath(backups, h.from); !inside) return inside;
  const std::string staging = *place + ".krv-handed";
  // The copy below is created exclusively, so a staging file left by an interrupted run would make
  // it fail.
  if (auto removed = env.removeFile(staging); !removed && !removed.error().notFound())
    return removed;
  if (auto made = env.makeDirs(fs::dirName(*place), 0700); !made) return made;
  Env::CopyOptions options;
  options.mode = fs::File::Mode::Exclusive;
  options.flush = true;
  if (auto copied = env.copyFile(h.from, staging, options); !copied) return copied;
  auto digest = fileSHA256(env, staging);
  // Hashes the copy rather than the source, so a source that changed and a copy that went wrong
  // are both caught before the rename puts the file in place.
  if (!digest || !sameDigest(*digest, h.sha256)) {
    (void)env.removeFile(staging);
    return fail(digest ? Error("The original of " + h.rel + " changed in " + h.from)
                       : digest.error());
  }
  if (auto renamed = env.rename(staging, *place); !renamed) return renamed;
  // Makes the rename durable before the caller writes a history that relies on this copy.
  return env.syncDir(fs::dirName(*place));
}

}  // namespace

Status checkBackupFolder(const std::string& dataDir, const std::string& folder) {
  const std::string backups = fs::join({dataDir, "Backups"});
  if (auto inside = checkExistingPath(backups, folder); !inside) return inside;
  auto root = fs::absolute(backups);
  auto path = fs::absolute(folder);
  // The parent must be Backups itself: Backups/a/b fails here, and Backups/originals fails by its
  // name. If either path cannot be made absolute, the folder is refused.
  if (!root || !path || pathKey(fs::dirName(*path)) != pathKey(*root) ||
      !isBackupName(fs::baseName(*path))) {
    return fail("not a backup folder: " + folder);
  }
  return ok();
}

// Works in a fixed order: originals are copied first, then the history is written, and only then
// is anything deleted. Stopping in between can leave superfluous files behind, but no entry that
// lacks the original it promises, and the same journal can be applied again.
Status applyToHistory(Env& env, const std::string& dataDir, const Journal& journal) {
  auto history = historyToChange(env, dataDir);
  if (!history) return fail(history.error());
  std::vector<HistoryEntry>& entries = history->entries;
  std::vector<std::string> emptied;
  // Copies in a taking install's backup folder of what the undone
  // installs wrote, which that install no longer puts back.
  std::vector<JournalHandOver> stale;
  if (journal.kind == "install") {
    // The backup folder identifies an install, here and in `undoes` and `to`; package and version
    // may repeat.
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
      return e.backupDir == journal.backupDir;
    });
    if (!known) entries.push_back(entryOf(journal));
  } else {
    std::set<std::string> left;
    for (const std::string& rel : journal.left) left.insert(pathKey(rel));
    const std::set<std::string> undone(journal.undoes.begin(), journal.undoes.end());
    // A file another install took over is the undone installs' no more
    // once that install's record holds what stood there before them; one
    // it cannot take (its backup folder went) stays theirs.
    for (const JournalHandOver& h : journal.handed) {
      // An install that is being undone as well cannot take a file over, as its own entry is about
      // to lose it.
      auto taker = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
        return e.backupDir == h.to && !undone.contains(e.backupDir);
      });
      HistoryFile* file = nullptr;
      if (taker != entries.end()) {
        for (HistoryFile& f : taker->files) {
          if (pathKey(f.rel) == pathKey(h.rel)) file = &f;
        }
      }
      // Without a matching file, or without a backup folder to receive the original, the path
      // joins `left`, so the undone entry keeps it below. A file with no original needs no folder
      // and can be handed over regardless.
      if (file == nullptr || (h.original && !taker->backupKept)) {
        left.insert(pathKey(h.rel));
        continue;
      }
      // A failure returns before writeHistory, so the history on disk still gives the file to the
      // undone install.
      if (h.original) {
        if (auto handed = handOriginal(env, dataDir, h); !handed) return handed;
      } else if (file->original) {
        // Nothing stood there before the undone installs, yet the taker backed up what they wrote.
        // That copy must go, but only after the history has stopped calling it an original.
        stale.push_back(h);
      }
      file->original = h.original;
      // Folders the undone installs created for the file go when the
      // taking install is undone.
      std::vector<std::string> parents;
      for (const HistoryEntry& e : entries) {
        if (!undone.contains(e.backupDir)) continue;
        for (const std::string& folder : e.folders) {
          const std::string key = pathKey(folder);
          // The slash keeps the match to whole components: "a/b" is a parent of "a/b/c.txt" but
          // not of "a/bc.txt".
          const bool parent = pathKey(h.rel).starts_with(key.ends_with('/') ? key : key + "/");
          const bool known = std::any_of(taker->folders.begin(), taker->folders.end(),
                                         [&](const std::string& f) { return pathKey(f) == key; });
          if (parent && !known) parents.push_back(folder);
        }
      }
      // Put in front because these folders existed before the taker created its own, which may lie
      // inside them; the list has to stay parents first.
      taker->folders.insert(taker->folders.begin(), parents.begin(), parents.end());
    }
    for (HistoryEntry& e : entries) {
      if (!undone.contains(e.backupDir)) continue;
      // With files A and B and only B left alone, A is dropped, B stays, changedLeft becomes true,
      // and the entry keeps its backup folder. With nothing left alone, the entry is erased below.
      std::erase_if(e.files, [&](const HistoryFile& f) { return !left.contains(pathKey(f.rel)); });
      e.changedLeft = !e.files.empty();
      if (e.files.empty() && e.backupKept) emptied.push_back(e.backupDir);
    }
    std::erase_if(entries, [&](const HistoryEntry& e) {
      return undone.contains(e.backupDir) && e.files.empty();
    });
  }
  // The turning point: until this succeeds, nothing that the old history names has been deleted.
  if (auto written = writeHistory(env, dataDir, *history); !written) return written;
  for (const JournalHandOver& h : stale) {
    auto place = safeTarget(h.to, h.rel);
    // The result is ignored: the history no longer refers to this copy, so one that stays behind
    // only takes up space.
    if (place && checkExistingPath(fs::join({dataDir, "Backups"}), *place))
      (void)env.removeFile(*place);
  }
  // Only now that no entry names them.
  for (const std::string& folder : emptied) {
    if (auto removed = removeBackupFolder(env, dataDir, folder); !removed) return removed;
  }
  if (journal.kind != "install") {
    if (auto removed = removeBackupFolder(env, dataDir, journal.backupDir); !removed)
      return removed;
    // Asked after the undone entries were erased, so it is empty once the package's last install
    // is gone. An entry kept for files left alone also keeps the originals folder.
    if (history->of(journal.packageID).empty()) {
      const std::string kept = fs::join({dataDir, "Backups", kOriginalsFolder, journal.packageID});
      // decodeHeader accepts any string as the package, so the id is checked before a path built
      // from it is removed with all its contents.
      if (isPackageID(journal.packageID) &&
          checkExistingPath(fs::join({dataDir, "Backups"}), kept)) {
        if (auto removed = env.removeAll(kept); !removed && !removed.error().notFound())
          return removed;
      }
    }
  }
  return ok();
}

// False when either path cannot be made absolute, so two such paths do not count as the same
// folder.
bool sameFolder(const std::string& a, const std::string& b) {
  auto x = fs::absolute(a);
  auto y = fs::absolute(b);
  return x && y && pathKey(*x) == pathKey(*y);
}

}  // namespace krv
