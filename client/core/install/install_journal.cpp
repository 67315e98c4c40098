// The install journal's file format.
//
// install-journal.json in the data folder holds one JSON value per line:
//
//   {"journal":1,"kind":"install"|"restore"|"remove","package":ID,"name":NAME,"version":V,"time":T,"game":GAME_FOLDER,
//    "backup":BACKUP_FOLDER,"files":[{"path":REL,"original":true|false,
//    "sha256":HEX|"removed":true,"readOnly":true},...],"folders":[REL,...],
//    "undoes":[BACKUP_FOLDER,...],"left":[REL,...],
//    "handed":[{"path":REL,"to":BACKUP_FOLDER,"original":true|false,
//               "from":PATH,"sha256":HEX},...]}
//   {"complete":true}
//
// The first line is written in one piece (a temporary file, flushed, then
// renamed into place) before the first file of the game folder is touched.
// It lists every planned replacement in order: its path below the game
// folder (and below the backup folder), whether a file stood there and was
// backed up, and the digest of what the install puts there (or that it
// removes the file); and the folders the install will create, parents
// first. "version", "time" and the digests may be missing in a journal of
// an older client.
// The second line is appended, and flushed, once every replacement is on
// disk. Without it the journal describes an install that did not finish,
// or whose rollback did not finish; the next start then undoes every
// listed replacement. That is harmless for replacements that were never
// made (an original is restored to the bytes it has, an absent new file
// stays absent), so the journal does not track them one by one; the
// digests keep the undoing off a target that something else has written
// since.
#include "core/install/install_journal.h"

#include "base/utf8.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "core/install/replace.h"

namespace krv {

namespace {

// Far above what 25,000 listed files need; anything larger is not ours.
constexpr std::size_t kJournalReadLimit = 64 << 20;

Error unreadable(const std::string& why) {
  return Error("The install journal cannot be read: " + why);
}

Result<std::string> text(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.member(key);
  if (v == nullptr || v->type != json::Type::String) return fail(unreadable(std::string(key)));
  return v->text;
}

// A member that older journals do not have: "" when absent.
Result<std::string> optionalText(const json::Value& obj, std::string_view key) {
  if (obj.member(key) == nullptr) return std::string();
  return text(obj, key);
}

Result<Journal> decodeHeader(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc || doc->type != json::Type::Object) return fail(unreadable("not a journal"));
  const json::Value* version = doc->member("journal");
  if (version == nullptr || version->type != json::Type::Integer || version->integer != 1) {
    return fail(unreadable("unknown version"));
  }
  Journal j;
  for (auto [field, key] : {std::pair{&j.packageID, "package"}, std::pair{&j.packageName, "name"},
                            std::pair{&j.gameDir, "game"}, std::pair{&j.backupDir, "backup"}}) {
    auto value = text(*doc, key);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  for (auto [field, key] :
       {std::pair{&j.version, "version"}, std::pair{&j.time, "time"}, std::pair{&j.kind, "kind"}}) {
    auto value = optionalText(*doc, key);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  if (j.kind.empty()) j.kind = "install";
  if (j.kind != "install" && j.kind != "restore" && j.kind != "remove") {
    return fail(unreadable("kind"));
  }
  for (auto [list, key] : {std::pair{&j.undoes, "undoes"}, std::pair{&j.left, "left"}}) {
    const json::Value* v = doc->member(key);
    if (v == nullptr) continue;
    if (v->type != json::Type::Array) return fail(unreadable(key));
    for (const json::Value& item : v->items) {
      if (item.type != json::Type::String) return fail(unreadable(key));
      list->push_back(item.text);
    }
  }
  if (const json::Value* handed = doc->member("handed")) {
    if (handed->type != json::Type::Array) return fail(unreadable("handed"));
    for (const json::Value& h : handed->items) {
      const json::Value* original = h.type == json::Type::Object ? h.member("original") : nullptr;
      auto rel = text(h, "path");
      auto to = text(h, "to");
      auto from = optionalText(h, "from");
      auto digest = optionalText(h, "sha256");
      if (original == nullptr || original->type != json::Type::Bool || !rel || !to || !from ||
          !digest || (original->boolean && (from->empty() || !isDigest(*digest)))) {
        return fail(unreadable("handed"));
      }
      j.handed.push_back({std::move(*rel), std::move(*to), original->boolean, std::move(*from),
                          std::move(*digest)});
    }
  }
  const json::Value* files = doc->member("files");
  const json::Value* folders = doc->member("folders");
  if (files == nullptr || files->type != json::Type::Array || folders == nullptr ||
      folders->type != json::Type::Array) {
    return fail(unreadable("files"));
  }
  for (const json::Value& f : files->items) {
    if (f.type != json::Type::Object) return fail(unreadable("files"));
    auto rel = text(f, "path");
    auto digest = optionalText(f, "sha256");
    const json::Value* original = f.member("original");
    const json::Value* removed = f.member("removed");
    const json::Value* readOnly = f.member("readOnly");
    if (!rel || !digest || original == nullptr || original->type != json::Type::Bool ||
        (removed != nullptr && removed->type != json::Type::Bool) ||
        (readOnly != nullptr && readOnly->type != json::Type::Bool) ||
        (!digest->empty() && !isDigest(*digest))) {
      return fail(unreadable("files"));
    }
    j.files.push_back({std::move(*rel), original->boolean, std::move(*digest),
                       removed && removed->boolean, readOnly && readOnly->boolean});
  }
  for (const json::Value& f : folders->items) {
    if (f.type != json::Type::String) return fail(unreadable("folders"));
    j.folders.push_back(f.text);
  }
  return j;
}

std::string encodeHeader(const Journal& j) {
  json::Writer w(false);
  w.beginObject();
  w.key("journal");
  w.integer(1);
  w.key("kind");
  w.string(j.kind);
  w.key("package");
  w.string(j.packageID);
  w.key("name");
  w.string(j.packageName);
  w.key("version");
  w.string(j.version);
  w.key("time");
  w.string(j.time);
  w.key("game");
  w.string(j.gameDir);
  w.key("backup");
  w.string(j.backupDir);
  w.key("files");
  w.beginArray();
  for (const JournalFile& f : j.files) {
    w.beginObject();
    w.key("path");
    w.string(f.rel);
    w.key("original");
    w.boolean(f.original);
    if (f.removed) {
      w.key("removed");
      w.boolean(true);
    } else {
      w.key("sha256");
      w.string(f.sha256);
    }
    if (f.readOnly) {
      w.key("readOnly");
      w.boolean(true);
    }
    w.endObject();
  }
  w.endArray();
  w.key("folders");
  w.beginArray();
  for (const std::string& f : j.folders) w.string(f);
  w.endArray();
  for (auto [list, key] : {std::pair{&j.undoes, "undoes"}, std::pair{&j.left, "left"}}) {
    if (list->empty()) continue;
    w.key(key);
    w.beginArray();
    for (const std::string& item : *list) w.string(item);
    w.endArray();
  }
  if (!j.handed.empty()) {
    w.key("handed");
    w.beginArray();
    for (const JournalHandOver& h : j.handed) {
      w.beginObject();
      w.key("path");
      w.string(h.rel);
      w.key("to");
      w.string(h.to);
      w.key("original");
      w.boolean(h.original);
      w.key("from");
      w.string(h.from);
      w.key("sha256");
      w.string(h.sha256);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take() + "\n";
}

// JSON text carries only valid UTF-8; a path that is not would come back
// altered and name another file.
Status recordable(const Journal& j) {
  auto check = [](const std::string& s) -> Status {
    if (utf8::valid(s)) return ok();
    return fail("The install journal cannot record the path " + s);
  };
  for (const std::string* s : {&j.gameDir, &j.backupDir}) {
    if (auto c = check(*s); !c) return c;
  }
  for (const JournalFile& f : j.files) {
    if (auto c = check(f.rel); !c) return c;
  }
  for (const JournalHandOver& h : j.handed) {
    for (const std::string* s : {&h.rel, &h.to, &h.from}) {
      if (auto c = check(*s); !c) return c;
    }
  }
  return ok();
}

}  // namespace

std::string journalPath(const std::string& dataDir) { return fs::join({dataDir, kJournalName}); }

std::string waitingJournalPath(const std::string& dataDir) {
  return fs::join({dataDir, kWaitingJournalName});
}

namespace {

Status putJournal(Env& env, const std::string& dataDir, const Journal& journal, bool first) {
  if (auto c = recordable(journal); !c) return c;
  const std::string tmp = fs::join({dataDir, kJournalTempName});
  auto file = retryLocked(env, [&] { return env.create(tmp, 0600, fs::File::Mode::Truncate); });
  if (!file) return fail(file.error());
  Status written = (*file)->write(encodeHeader(journal));
  if (written) written = (*file)->flush();
  if (Status closed = (*file)->close(); written && !closed) written = closed;
  if (written) written = env.rename(tmp, journalPath(dataDir));
  if (!written) {
    (void)env.removeFile(tmp);
    return written;
  }
  // A first journal that may not be on disk is worth nothing; nothing has
  // been touched yet, so it goes. One written again keeps its place.
  // Its flush opens the journal on Windows, where a scanner may hold it.
  if (auto synced = retryLocked(env, [&] { return env.syncEntries({journalPath(dataDir)}); });
      !synced) {
    if (first) (void)env.removeFile(journalPath(dataDir));
    return synced;
  }
  return ok();
}

}  // namespace

Status writeJournal(Env& env, const std::string& dataDir, const Journal& journal) {
  return putJournal(env, dataDir, journal, true);
}

Status cutJournalBack(Env& env, const std::string& dataDir, const Journal& journal) {
  Journal header = journal;
  header.complete = false;
  return putJournal(env, dataDir, header, false);
}

Status markJournalComplete(Env& env, const std::string& dataDir) {
  auto file = retryLocked(
      env, [&] { return env.create(journalPath(dataDir), 0600, fs::File::Mode::Append); });
  if (!file) return fail(file.error());
  Status written = (*file)->write("{\"complete\":true}\n");
  if (written) written = (*file)->flush();
  if (Status closed = (*file)->close(); written && !closed) written = closed;
  return written;
}

Result<std::optional<Journal>> readJournal(Env& env, const std::string& dataDir) {
  auto latest = readJournalFile(env, journalPath(dataDir));
  if (!latest || !*latest) {
    if (!latest) return latest;
    return readJournalFile(env, waitingJournalPath(dataDir));
  }
  if (auto kept = env.lstat(waitingJournalPath(dataDir)); kept || !kept.error().notFound()) {
    return fail(unreadable("another journal waits beside it"));
  }
  return latest;
}

Result<std::optional<Journal>> readJournalFile(Env& env, const std::string& path) {
  auto bytes = env.readFile(path, kJournalReadLimit);
  if (!bytes) {
    if (bytes.error().notFound()) return std::optional<Journal>();
    return fail(bytes.error());
  }
  std::string_view rest = *bytes;
  // Only whole lines count: a line cut off by a crash while it was being
  // appended was never written.
  auto nextLine = [&rest]() -> std::optional<std::string_view> {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  auto header = nextLine();
  if (!header) return fail(unreadable("not a journal"));
  auto journal = decodeHeader(*header);
  if (!journal) return fail(journal.error());
  while (auto line = nextLine()) {
    auto doc = json::parse(*line);
    if (!doc || doc->type != json::Type::Object) break;
    const json::Value* done = doc->member("complete");
    if (done != nullptr && done->type == json::Type::Bool && done->boolean)
      journal->complete = true;
  }
  return std::optional<Journal>(std::move(*journal));
}

Result<InstallLock> InstallLock::acquire(Env& env, const std::string& dataDir) {
  auto file = env.lockFile(fs::join({dataDir, kInstallLockName}));
  if (!file) {
    if (file.error().is(ErrorKind::Locked)) {
      return fail(
          Error::withCause("Another KRV Client is installing a package right now", file.error()));
    }
    return fail(file.error());
  }
  return InstallLock(std::move(*file));
}

}  // namespace krv
