#include "core/app/app.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/format/json.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace krv {

std::string appDataPath() {
  auto dir = host::userConfigDir();
  std::string base = dir && !dir->empty() ? *dir : std::string(".");
  return fs::join({base, "Korvane", "KRVClient"});
}

namespace {

void writeWindowPlace(json::Writer& w, const WindowPlace& place) {
  w.beginObject();
  w.key("left");
  w.integer(place.Left);
  w.key("top");
  w.integer(place.Top);
  w.key("width");
  w.integer(place.Width);
  w.key("height");
  w.integer(place.Height);
  w.key("dpi");
  w.integer(place.Dpi);
  w.key("maximized");
  w.boolean(place.Maximized);
  w.endObject();
}

}  // namespace

std::string encodeConfig(const Config& config) {
  json::Writer w;
  w.beginObject();
  w.key("ams2Path");
  w.string(config.AMS2Path);
  w.key("manifestUrl");
  w.string(config.ManifestURL);
  w.key("autoCheck");
  w.boolean(config.AutoCheck);
  w.key("keepBackups");
  w.integer(config.KeepBackups);
  if (!config.TrustedKeys.empty()) {
    w.key("trustedKeys");
    w.beginObject();
    for (const auto& [address, keys] : config.TrustedKeys) {
      w.key(address);
      w.beginArray();
      for (const std::string& key : keys) w.string(key);
      w.endArray();
    }
    w.endObject();
  }
  if (config.Window) {
    w.key("window");
    writeWindowPlace(w, *config.Window);
  }
  w.endObject();
  return w.take();
}

namespace {

int lineAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// Screen coordinates stay far inside this on any desktop; a record beyond
// it was not written by the window.
constexpr std::int64_t kScreenLimit = 1 << 15;

std::optional<WindowPlace> decodeWindowPlace(const json::Value& value) {
  if (value.type != json::Type::Object) return std::nullopt;
  // Keys as in the rest of the file: without regard to case, the last wins.
  auto last = [&](std::string_view key) -> const json::Value* {
    const json::Value* found = nullptr;
    for (const auto& [name, member] : value.members) {
      if (equalFoldAscii(name, key)) found = &member;
    }
    return found;
  };
  auto number = [&](std::string_view key, std::int64_t low,
                    std::int64_t high) -> std::optional<int> {
    const json::Value* v = last(key);
    if (!v || v->type != json::Type::Integer || v->integerOverflow) return std::nullopt;
    if (v->integer < low || v->integer > high) return std::nullopt;
    return static_cast<int>(v->integer);
  };
  const auto left = number("left", -kScreenLimit, kScreenLimit);
  const auto top = number("top", -kScreenLimit, kScreenLimit);
  const auto width = number("width", 1, kScreenLimit);
  const auto height = number("height", 1, kScreenLimit);
  // The scales Windows offers: 100 % to 500 %.
  const auto dpi = number("dpi", 96, 480);
  const json::Value* maximized = last("maximized");
  if (!left || !top || !width || !height || !dpi || !maximized ||
      maximized->type != json::Type::Bool) {
    return std::nullopt;
  }
  return WindowPlace{*left, *top, *width, *height, *dpi, maximized->boolean};
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

// The text of config.json with its "window" member set to the place and
// every other byte as it was: the last member of that name (the one read)
// takes the new value in its place, else the member is added at the end.
// The text must hold one JSON object. None when its members cannot be
// walked (which a text the parser accepted always allows).
std::optional<std::string> withWindowPlace(std::string_view text, const WindowPlace& place) {
  // The value as it stands one level deep in the indented file.
  json::Writer w;
  w.beginObject();
  w.key("window");
  writeWindowPlace(w, place);
  w.endObject();
  const std::string whole = w.take();
  const std::size_t from = whole.find(':') + 2;
  const std::string value = whole.substr(from, whole.rfind('\n') - from);

  std::size_t at = skipSpace(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  const std::size_t open = at;
  std::optional<std::pair<std::size_t, std::size_t>> window;  // the value's bytes
  std::size_t lastEnd = 0;  // past the last member's value; 0 for none
  at = skipSpace(text, at + 1);
  while (at < text.size() && text[at] != '}') {
    if (lastEnd != 0) {
      if (text[at] != ',') return std::nullopt;
      at = skipSpace(text, at + 1);
    }
    const std::size_t keyEnd = at + json::valueEnd(text.substr(at));
    auto key = json::parse(utf8::replaceInvalid(text.substr(at, keyEnd - at)));
    if (!key || key->type != json::Type::String) return std::nullopt;
    at = skipSpace(text, keyEnd);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    const std::size_t valueStart = skipSpace(text, at + 1);
    const std::size_t valueEnd = valueStart + json::valueEnd(text.substr(valueStart));
    if (valueEnd <= valueStart) return std::nullopt;
    if (equalFoldAscii(key->text, "window")) window = std::pair{valueStart, valueEnd};
    lastEnd = valueEnd;
    at = skipSpace(text, valueEnd);
  }
  if (at >= text.size()) return std::nullopt;
  std::string out(text);
  if (window) {
    out.replace(window->first, window->second - window->first, value);
  } else if (lastEnd != 0) {
    out.insert(lastEnd, ",\n  \"window\": " + value);
  } else {
    out.replace(open + 1, at - open - 1, "\n  \"window\": " + value + "\n");
  }
  return out;
}

}  // namespace

Config decodeConfig(std::string_view text, std::string* problem) {
  Config config;
  // Invalid UTF-8 in a string reads as U+FFFD (a hand-edited path saved in
  // a legacy code page, say) instead of failing the whole file.
  const std::string clean = utf8::replaceInvalid(text);
  json::ParseFailure failure;
  auto doc = json::parse(clean, failure);
  if (!doc || doc->type != json::Type::Object) {  // not a settings object: defaults
    if (problem != nullptr) {
      const std::size_t start = clean.find_first_not_of(" \t\r\n");
      *problem =
          doc ? formatText("line %d: not a JSON object", lineAt(clean, start))
              : formatText("line %d: %s", lineAt(clean, failure.offset), failure.reason.c_str());
    }
    return config;
  }
  // Each member is applied in document order; a member of the wrong type
  // leaves its field alone, null included.
  for (const auto& [key, value] : doc->members) {
    if (equalFoldAscii(key, "ams2Path")) {
      if (value.type == json::Type::String) config.AMS2Path = value.text;
    } else if (equalFoldAscii(key, "manifestUrl")) {
      if (value.type == json::Type::String) config.ManifestURL = value.text;
    } else if (equalFoldAscii(key, "autoCheck")) {
      if (value.type == json::Type::Bool) config.AutoCheck = value.boolean;
    } else if (equalFoldAscii(key, "keepBackups")) {
      if (value.type == json::Type::Integer && !value.integerOverflow) {
        config.KeepBackups = static_cast<int>(
            std::clamp<std::int64_t>(value.integer, kKeepBackupsMin, kKeepBackupsMax));
      }
    } else if (equalFoldAscii(key, "trustedKeys")) {
      // Per address a list of key texts; an address named here replaces
      // its default, and an entry of another shape is left out.
      if (value.type != json::Type::Object) continue;
      for (const auto& [address, list] : value.members) {
        if (list.type != json::Type::Array) continue;
        std::vector<std::string> keys;
        for (const json::Value& item : list.items) {
          if (item.type == json::Type::String && !item.text.empty()) keys.push_back(item.text);
        }
        config.TrustedKeys[address] = std::move(keys);
      }
    } else if (equalFoldAscii(key, "window")) {
      // A damaged record gives the usual place, never a broken window.
      config.Window = decodeWindowPlace(value);
    }
  }
  return config;
}

Result<std::string> readConfigText(Env& env, const std::string& dataDir) {
  // On Windows a scanner or an editor holding the file refuses it for a moment.
  const auto deadline = env.now() + std::chrono::seconds(2);
  while (true) {
    auto text = env.readFile(fs::join({dataDir, "config.json"}), kConfigLimit + 1);
    if (text || !text.error().is(ErrorKind::Locked) || env.now() >= deadline) return text;
    env.sleep(std::chrono::milliseconds(50));
  }
}

ConfigFile readConfigFile(Env& env, const std::string& dataDir) {
  ConfigFile file;
  // The settings file is small; anything beyond 1 MiB is not a settings file.
  constexpr std::size_t kLimit = kConfigLimit;
  auto text = readConfigText(env, dataDir);
  if (!text) {
    // None yet: the first start.
    if (!text.error().notFound()) file.problem = text.error().text();
    return file;
  }
  if (text->size() > kLimit) {
    file.problem = "larger than 1 MiB";
    return file;
  }
  file.config = decodeConfig(*text, &file.problem);
  return file;
}

std::string configProblemText(std::string_view problem) {
  return "config.json could not be read (" + std::string(problem) + "); using the defaults";
}

App::App(std::string dataDirectory, std::shared_ptr<Env> environment)
    : dataDir(std::move(dataDirectory)), env_(std::move(environment)) {
  std::tie(life_, stop_) = Context::withCancel(Context::background());
}

Status App::saveConfig() {
  ::krv::Config copy;
  {
    std::shared_lock lock(mu);
    copy = Config;
  }
  // Each setting that differs from the file's is written; the file's other
  // members stay.
  ConfigFile file = readConfigFile(env(), dataDir);
  auto written = writeConfigChange(env(), dataDir, file.config, copy);
  return written ? ok() : fail(written.error());
}

namespace {

// `config` with the settings the driver left alone taken from the file,
// where another writer changed them since `known` (the file as this App
// last saw it). An empty game folder on file stays the one detected.
void takeOthersChanges(::krv::Config& config, const ::krv::Config& from, const ::krv::Config& known,
                       const ::krv::Config& onFile) {
  if (from.AMS2Path == config.AMS2Path && onFile.AMS2Path != known.AMS2Path &&
      !onFile.AMS2Path.empty()) {
    config.AMS2Path = onFile.AMS2Path;
  }
  if (from.ManifestURL == config.ManifestURL && onFile.ManifestURL != known.ManifestURL) {
    config.ManifestURL = onFile.ManifestURL;
  }
  if (from.AutoCheck == config.AutoCheck && onFile.AutoCheck != known.AutoCheck) {
    config.AutoCheck = onFile.AutoCheck;
  }
  if (from.KeepBackups == config.KeepBackups && onFile.KeepBackups != known.KeepBackups) {
    config.KeepBackups = onFile.KeepBackups;
  }
  // The driver's change of a key is on file too, beside any other's.
  if (onFile.TrustedKeys != known.TrustedKeys) config.TrustedKeys = onFile.TrustedKeys;
}

}  // namespace

Status App::storeConfig(const ::krv::Config& config) {
  ::krv::Config from;
  ::krv::Config known;
  {
    std::shared_lock lock(mu);
    if (Job.Active && config.AMS2Path != Config.AMS2Path) return fail(kFolderBusy);
    from = Config;
    known = ConfigOnFile;
  }
  // The file first: another league's address is taken up only once
  // config.json holds it. Only what the driver changed is written.
  auto written = writeConfigChange(env(), dataDir, from, config);
  ::krv::Config next = config;
  if (written) takeOthersChanges(next, from, known, written->onFile);
  {
    std::unique_lock lock(mu);
    // Under the same lock as the job's start, so the two cannot cross.
    if (!(Job.Active && next.AMS2Path != Config.AMS2Path)) {
      const std::string url = Config.ManifestURL;
      Config = next;
      if (!written) {
        // The other settings stay as the driver set them; the league
        // stays the one the file names.
        Config.ManifestURL = url;
        return fail(written.error());
      }
      ConfigOnFile = written->onFile;
      ConfigReplaced.clear();
      if (!written->unreadableCopy.empty()) {
        ConfigProblem.clear();
        ConfigReplaced = unreadableReplacedText(written->unreadableCopy);
      }
      // Another league's manifest and its refresh error are not this
      // one's: jobs and UPDATE ALL have nothing to act on until a refresh
      // of the new address publishes its own (a running job keeps the
      // manifest it started with).
      if (next.ManifestURL != url) {
        Manifest.reset();
        Signing = {};
        Error.clear();
      }
      return ok();
    }
  }
  // A job took the game folder while the file was written: the file goes
  // back to the folder in force.
  if (written) {
    ::krv::Config back = next;
    back.AMS2Path = from.AMS2Path;
    if (auto undone = writeConfigChange(env(), dataDir, next, back); undone) {
      std::unique_lock lock(mu);
      ConfigOnFile = undone->onFile;
    }
  }
  return fail(kFolderBusy);
}

Status App::storeWindowPlace(const WindowPlace& place) {
  {
    std::unique_lock lock(mu);
    Config.Window = place;
  }
  if (auto made = env().makeDirs(dataDir, 0700); !made) return made;
  // From the read to the rename, no other writer of the settings comes in.
  auto held = SettingsLock::acquire(env(), dataDir);
  if (!held) return fail(held.error());
  const std::string configPath = fs::join({dataDir, "config.json"});
  std::string written;
  if (auto text = env().readFile(configPath, 1 << 20)) {
    // Settings the driver may still mend by hand are not written over, and
    // the other members stay byte for byte: keys this version does not
    // know, values it would not take, the way they were written.
    auto doc = json::parse(utf8::replaceInvalid(*text));
    std::optional<std::string> edited;
    if (doc && doc->type == json::Type::Object) edited = withWindowPlace(*text, place);
    if (!edited) return fail("config.json holds no settings: the window's place is not saved");
    written = std::move(*edited);
  } else if (text.error().notFound()) {
    ::krv::Config fresh;
    fresh.Window = place;
    written = encodeConfig(fresh);
  } else {
    return fail(text.error());
  }
  return writeConfigText(env(), dataDir, written);
}

void App::reloadConfig() {
  ::krv::Config known;
  {
    std::shared_lock lock(mu);
    known = ConfigOnFile;
  }
  // Writers rename a whole file into place: a read sees one save or the
  // one before, never half of one.
  ConfigFile file = readConfigFile(env(), dataDir);
  // A file that cannot be read changes nothing in force.
  if (!file.problem.empty() || file.config == known) return;
  std::unique_lock lock(mu);
  ::krv::Config next = Config;
  // What the file changed since it was read is taken; a game folder only
  // while no job works on the one in force.
  if (file.config.AMS2Path != known.AMS2Path && !file.config.AMS2Path.empty() && !Job.Active) {
    next.AMS2Path = file.config.AMS2Path;
  }
  if (file.config.ManifestURL != known.ManifestURL) next.ManifestURL = file.config.ManifestURL;
  if (file.config.AutoCheck != known.AutoCheck) next.AutoCheck = file.config.AutoCheck;
  if (file.config.KeepBackups != known.KeepBackups) next.KeepBackups = file.config.KeepBackups;
  if (file.config.TrustedKeys != known.TrustedKeys) next.TrustedKeys = file.config.TrustedKeys;
  if (next.ManifestURL != Config.ManifestURL) {
    Manifest.reset();
    Signing = {};
    Error.clear();
  }
  Config = std::move(next);
  ConfigOnFile = std::move(file.config);
}

void App::setError(const std::optional<krv::Error>& err) {
  std::unique_lock lock(mu);
  Error = err ? err->text() : std::string();
  ErrorOrder = ++news_;
}

void App::waitForJobs() {
  // A job's thread may register another (its end's look at the disk).
  for (;;) {
    std::vector<JobThread> threads;
    {
      std::lock_guard lock(threadsMu_);
      threads.swap(jobThreads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.thread.join();
  }
}

App::~App() {
  stop_();
  waitForJobs();
}

void App::reportJobBytes(std::int64_t done, std::int64_t total) {
  if (!onJobBytes) return;
  std::string packageID;
  {
    std::shared_lock lock(mu);
    packageID = Job.PackageID;
  }
  onJobBytes(packageID, done, total);
}

void App::updateJob(::krv::Stage stage, const std::string& message, int percent) {
  std::string packageID;
  {
    std::unique_lock lock(mu);
    packageID = Job.PackageID;
    Job.Stage = stage;
    if (!step_) {
      Job.Message = message;
      Job.Percent = percent;
    } else {
      // Each package counts the same; its download and its install each half.
      const JobStep& at = *step_;
      Job.Message =
          formatText("%d of %d: %s — %s", at.index, at.count, at.name.c_str(), message.c_str());
      const int done = (at.index - 1) * 200 + at.phase * 100 + std::clamp(percent, 0, 100);
      Job.Percent = done / (2 * at.count);
    }
  }
  if (onJobReport) onJobReport(packageID, stage, percent);
}

void App::setJobResult(const std::string& text) {
  std::unique_lock lock(mu);
  Job.Result = text;
}

void App::reportOutcome(const std::string& text) {
  std::unique_lock lock(mu);
  if (!step_) Job.Result = text;
}

std::optional<Package> findPackage(const Manifest* manifest, const std::string& id) {
  if (manifest == nullptr) return std::nullopt;
  for (const Championship& ship : manifest->Championships) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID == id) return pkg;
    }
  }
  return std::nullopt;
}

std::string_view stageWord(Stage stage) {
  switch (stage) {
    case Stage::None:
      return "";
    case Stage::Download:
      return "download";
    case Stage::Verify:
      return "verify";
    case Stage::Install:
      return "install";
    case Stage::Done:
      return "done";
    case Stage::Failed:
      return "failed";
  }
  return "";
}

Status replaceFile(Env& env, const std::string& source, const std::string& destination) {
  return env.rename(source, destination);
}

std::shared_ptr<const ::krv::Manifest> App::listedManifestLocked() const {
  // Set together; a manifest published otherwise (tests, start-up) stands
  // for itself.
  if (ListedManifest && Manifest && listedFor_.lock() == Manifest) return ListedManifest;
  return Manifest;
}

}  // namespace krv
