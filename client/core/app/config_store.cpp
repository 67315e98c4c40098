// Writing config.json: only what the driver changed, under the settings
// lock, through a temporary file of its own.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "core/app/app.h"
#include "core/format/json.h"
#include "platform/fs.h"

namespace krv {

namespace {

// A file apart from config.json, since each save renames a new file over config.json and a lock on
// the replaced one would no longer keep anyone out.
constexpr const char* kLockName = "config.json.lock";
// sweepConfigTemps knows leftovers by this prefix and suffix, so a change here needs the same
// change there.
constexpr const char* kTempPattern = "config-*.tmp";
constexpr std::chrono::seconds kLockWait{10};

// Shared by SettingsLock and sweepConfigTemps. It is not recursive: a thread that already holds a
// SettingsLock must not call writeConfigChange, which takes one itself.
std::mutex& settingsMutex() {
  static std::mutex mu;
  return mu;
}

// Recurses through arrays and objects in their stored order. Numbers go out from `text`, not from
// the numeric field, so a number built in code must fill `text` as well.
void writeValue(json::Writer& w, const json::Value& v) {
  switch (v.type) {
    case json::Type::Null:
      w.null();
      break;
    case json::Type::Bool:
      w.boolean(v.boolean);
      break;
    case json::Type::Integer:
    case json::Type::Float:
      w.number(v.text);
      break;
    case json::Type::String:
      w.string(v.text);
      break;
    case json::Type::Array:
      w.beginArray();
      for (const json::Value& item : v.items) writeValue(w, item);
      w.endArray();
      break;
    case json::Type::Object:
      w.beginObject();
      for (const auto& [key, member] : v.members) {
        w.key(key);
        writeValue(w, member);
      }
      w.endObject();
      break;
  }
}

json::Value stringValue(const std::string& s) {
  json::Value v;
  v.type = json::Type::String;
  v.text = s;
  return v;
}

json::Value keysValue(const std::vector<std::string>& keys) {
  json::Value v;
  v.type = json::Type::Array;
  for (const std::string& key : keys) v.items.push_back(stringValue(key));
  return v;
}

// Gives the object's member `key` (matched as decodeConfig matches it) the
// value: the last such member, the one that counts, takes it and the
// others go; a new member goes at the end.
void setMember(json::Value& object, std::string_view key, json::Value value, bool foldCase) {
  auto& members = object.members;
  // size() stands for "not found"; the loop runs on past a first match so that the last one wins.
  std::size_t last = members.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (foldCase ? equalFoldAscii(members[i].first, key) : members[i].first == key) last = i;
  }
  if (last == members.size()) {
    members.emplace_back(std::string(key), std::move(value));
    return;
  }
  members[last].second = std::move(value);
  // Walks down from `last`, so an erase shifts only entries already looked at. With members [A, x,
  // a] and key "a" under foldCase, `last` is 2: index 2 takes the value, index 0 is erased, and
  // [x, a] remains.
  for (std::size_t i = last; i-- > 0;) {
    if (foldCase ? equalFoldAscii(members[i].first, key) : members[i].first == key) {
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Duplicates go too, so no earlier member comes to count once the last is gone. An absent key
// changes nothing.
void removeMember(json::Value& object, std::string_view key) {
  std::erase_if(object.members, [&](const auto& m) { return m.first == key; });
}

json::Value integerValue(std::int64_t n) {
  json::Value v;
  v.type = json::Type::Integer;
  v.integer = n;
  v.text = std::to_string(n);
  return v;
}

// The window's record, as encodeConfig writes it.
json::Value windowValue(const WindowPlace& place) {
  json::Value v;
  v.type = json::Type::Object;
  v.members.emplace_back("left", integerValue(place.Left));
  v.members.emplace_back("top", integerValue(place.Top));
  v.members.emplace_back("width", integerValue(place.Width));
  v.members.emplace_back("height", integerValue(place.Height));
  v.members.emplace_back("dpi", integerValue(place.Dpi));
  json::Value maximized;
  maximized.type = json::Type::Bool;
  maximized.boolean = place.Maximized;
  v.members.emplace_back("maximized", std::move(maximized));
  return v;
}

// The league keys changed per address: each one set anew, each one cleared
// taken out, the others kept as written.
void changeKeys(json::Value& doc, const Config& from, const Config& to) {
  json::Value* keys = nullptr;
  // No break at a match: the last one is wanted, the same one setMember would keep.
  for (auto& [name, value] : doc.members) {
    if (equalFoldAscii(name, "trustedKeys")) keys = &value;
  }
  if (keys == nullptr || keys->type != json::Type::Object) {
    json::Value fresh;
    fresh.type = json::Type::Object;
    setMember(doc, "trustedKeys", std::move(fresh), true);
    // Looked up again because setMember may have appended or erased members, which moves the
    // elements and would leave an earlier pointer dangling.
    for (auto& [name, value] : doc.members) {
      if (equalFoldAscii(name, "trustedKeys")) keys = &value;
    }
    // What a file of another shape held is the defaults' (none) to this
    // client: the keys of `to` stand for all of it.
    for (const auto& [address, list] : to.TrustedKeys) {
      setMember(*keys, address, keysValue(list), false);
    }
    return;
  }
  for (const auto& [address, list] : to.TrustedKeys) {
    auto was = from.TrustedKeys.find(address);
    // Only lists that differ are set. From {a:[1], b:[2]} to {a:[1], c:[3]}, c is set here and b
    // removed below, while a and any address known only to the file stay as they are.
    if (was == from.TrustedKeys.end() || was->second != list) {
      setMember(*keys, address, keysValue(list), false);
    }
  }
  for (const auto& [address, list] : from.TrustedKeys) {
    if (!to.TrustedKeys.contains(address)) removeMember(*keys, address);
  }
}

// `doc` with the driver's changes from `from` to `to`.
void applyChange(json::Value& doc, const Config& from, const Config& to) {
  if (from.AMS2Path != to.AMS2Path) setMember(doc, "ams2Path", stringValue(to.AMS2Path), true);
  if (from.ManifestURL != to.ManifestURL) {
    setMember(doc, "manifestUrl", stringValue(to.ManifestURL), true);
  }
  if (from.AutoCheck != to.AutoCheck) {
    json::Value v;
    v.type = json::Type::Bool;
    v.boolean = to.AutoCheck;
    setMember(doc, "autoCheck", std::move(v), true);
  }
  if (from.KeepBackups != to.KeepBackups) {
    setMember(doc, "keepBackups", integerValue(to.KeepBackups), true);
  }
  if (from.TrustedKeys != to.TrustedKeys) changeKeys(doc, from, to);
  if (from.Window != to.Window) {
    if (to.Window) {
      setMember(doc, "window", windowValue(*to.Window), true);
    } else {
      removeMember(doc, "window");
    }
  }
}

Status writeThroughTemp(Env& env, const std::string& dataDir, const std::string& text) {
  auto temp = env.createTemp(dataDir, kTempPattern);
  if (!temp) return fail(temp.error());
  Status done = temp->file->write(text);
  // Flushed before the rename, so that config.json does not come to name a file whose contents
  // have not been written out.
  if (done) done = temp->file->flush();
  // Closes even after a failed write or flush, and before the rename; a close error is reported
  // only if nothing failed earlier.
  if (Status closed = temp->file->close(); done && !closed) done = closed;
  if (done) done = env.rename(temp->path, fs::join({dataDir, "config.json"}));
  if (!done) {
    (void)env.removeFile(temp->path);
    return done;
  }
  // Makes the rename itself durable. An error from here is returned although the new config.json
  // is already in place.
  return env.syncDir(dataDir);
}

}  // namespace

Result<SettingsLock> SettingsLock::acquire(Env& env, const std::string& dataDir) {
  SettingsLock held;
  // Threads of this process queue here first, with no time limit; the ten seconds for the file
  // lock start only afterwards. Every failing return lets the mutex go as `held` is destroyed.
  held.inProcess_ = std::unique_lock(settingsMutex());
  const std::string path = fs::join({dataDir, kLockName});
  const auto deadline = env.now() + kLockWait;
  while (true) {
    auto file = env.lockFile(path);
    if (file) {
      held.file_ = std::move(*file);
      return held;
    }
    // Only a lock held elsewhere is worth waiting for; any other error ends the loop at once. The
    // first try comes before the deadline is checked.
    if (!file.error().is(ErrorKind::Locked) || env.now() >= deadline) {
      return fail(Error::wrap("Cannot lock the settings", file.error()));
    }
    env.sleep(std::chrono::milliseconds(20));
  }
}

Result<ConfigWritten> writeConfigChange(Env& env, const std::string& dataDir, const Config& from,
                                        const Config& to) {
  // The directory must exist first, as the lock file lives in it.
  if (auto made = env.makeDirs(dataDir, 0700); !made) return fail(made.error());
  // Held until return, so reading, changing and replacing form one step and a second writer starts
  // from this one's result.
  auto lock = SettingsLock::acquire(env, dataDir);
  if (!lock) return fail(lock.error());
  const std::string path = fs::join({dataDir, "config.json"});
  ConfigWritten written;
  std::optional<json::Value> doc;
  bool unreadable = false;
  if (auto read = readConfigText(env, dataDir); read) {
    // Text over the limit takes the same path as text that does not parse; a size equal to
    // kConfigLimit is still accepted.
    auto parsed = read->size() > kConfigLimit ? Result<json::Value>(fail("too large"))
                                              : json::parse(utf8::replaceInvalid(*read));
    if (parsed && parsed->type == json::Type::Object) {
      doc = std::move(*parsed);
    } else {
      unreadable = true;
    }
  } else if (!read.error().notFound()) {
    unreadable = true;
  }
  if (unreadable) {
    // Kept beside, so that what it held can still be mended by hand.
    written.unreadableCopy = path + ".unreadable";
    // If the move fails, nothing is written and the unreadable file stays where it was.
    if (auto moved = env.rename(path, written.unreadableCopy); !moved) return fail(moved.error());
  }
  std::string text;
  if (doc) {
    applyChange(*doc, from, to);
    json::Writer w;
    writeValue(w, *doc);
    text = w.take();
    // Decoded from the text about to be saved, so it also carries what others put in the file and
    // can differ from `to`.
    written.onFile = decodeConfig(text);
  } else {
    // None yet (or moved aside): the change on top of the defaults.
    json::Value changed;
    changed.type = json::Type::Object;
    applyChange(changed, from, to);
    json::Writer w;
    writeValue(w, changed);
    // `changed` holds just the differing fields, so unchanged values of `from` are not carried
    // over; decoding fills in the rest, and encoding then writes the full set.
    written.onFile = decodeConfig(w.take());
    text = encodeConfig(written.onFile);
  }
  if (auto saved = writeThroughTemp(env, dataDir, text); !saved) return fail(saved.error());
  return written;
}

// Replaces the whole file and takes no lock, so a caller that must keep out other writers has to
// hold a SettingsLock around it.
Status writeConfigText(Env& env, const std::string& dataDir, const std::string& text) {
  return writeThroughTemp(env, dataDir, text);
}

std::string unreadableReplacedText(const std::string& copy) {
  return "The config.json that could not be read was replaced; it is kept as " + fs::baseName(copy);
}

void sweepConfigTemps(Env& env, const std::string& dataDir) {
  auto names = env.listDir(dataDir);
  if (!names) return;
  std::vector<std::string> left;
  for (const std::string& name : *names) {
    if (name == "config.json.tmp" || (name.starts_with("config-") && name.ends_with(".tmp"))) {
      left.push_back(fs::join({dataDir, name}));
    }
  }
  // With nothing to sweep, neither lock is touched.
  if (left.empty()) return;
  // Same order as SettingsLock::acquire, but one try at each lock: a busy writer is not waited
  // for, and the leftovers stay for another sweep.
  std::unique_lock inProcess(settingsMutex(), std::try_to_lock);
  if (!inProcess) return;
  auto held = env.lockFile(fs::join({dataDir, kLockName}));
  if (!held) return;  // a writer at work: its file is no leftover
  for (const std::string& path : left) (void)env.removeFile(path);
}

}  // namespace krv
