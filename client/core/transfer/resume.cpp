#include "core/transfer/resume.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/app/app.h"
#include "core/format/json.h"
#include "core/net/http_date.h"
#include "core/transfer/store.h"
#include "platform/fs.h"

namespace krv {
namespace {

// A record is about 200 bytes; anything far larger is not one of ours.
constexpr std::size_t kRecordReadLimit = 64 * 1024;
// Bytes hashed per read when the kept part is hashed again.
constexpr std::size_t kRehashBuffer = 1 << 20;

std::optional<std::int64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Both places a record of the archive's part may lie in.
void removeResumeRecords(Env& env, const std::string& archive) {
  (void)env.removeFile(resumeRecordPath(archive));
  (void)env.removeFile(olderResumeRecordPath(archive));
}

}  // namespace

std::string encodeResumeRecord(const ResumeRecord& record) {
  json::Writer w;
  w.beginObject();
  w.key("url");
  w.string(record.URL);
  w.key("validator");
  w.string(record.Validator);
  w.key("size");
  w.integer(record.Size);
  w.key("written");
  w.integer(record.Written);
  w.endObject();
  return w.take();
}

std::optional<ResumeRecord> decodeResumeRecord(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || doc->type != json::Type::Object) return std::nullopt;
  ResumeRecord record;
  int seen = 0;
  for (const auto& [key, value] : doc->members) {
    const bool isText = value.type == json::Type::String;
    const bool isNumber = value.type == json::Type::Integer && !value.integerOverflow;
    if (key == "url" && isText) {
      record.URL = value.text;
    } else if (key == "validator" && isText) {
      record.Validator = value.text;
    } else if (key == "size" && isNumber) {
      record.Size = value.integer;
    } else if (key == "written" && isNumber) {
      record.Written = value.integer;
    } else {
      return std::nullopt;
    }
    ++seen;
  }
  if (seen != 4 || record.URL.empty() || record.Validator.empty() || record.Written <= 0 ||
      record.Written > record.Size) {
    return std::nullopt;
  }
  return record;
}

std::string responseValidator(const http::Response& resp) {
  if (auto etag = resp.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return *etag;
  }
  // A modification date only tells one content from another when the file
  // cannot have changed again within the same second: the server's own
  // clock stamped the answer at least a minute after it.
  auto modified = resp.header("Last-Modified");
  auto date = resp.header("Date");
  if (!modified || !date) return "";
  const auto now = std::chrono::system_clock::now();
  auto modifiedAt = parseHttpDate(*modified, now);
  auto answeredAt = parseHttpDate(*date, now);
  if (!modifiedAt || !answeredAt || *answeredAt - *modifiedAt < std::chrono::seconds(60)) return "";
  return *modified;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = decimal(value.substr(0, dash));
  auto last = decimal(value.substr(dash + 1, slash - dash - 1));
  auto total = decimal(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::string archivePartPath(const std::string& archive) { return archive + ".part"; }
std::string resumeRecordPath(const std::string& archive) {
  return downloadStatePath(archive, ".resume");
}
std::string olderResumeRecordPath(const std::string& archive) { return archive + ".resume"; }

std::optional<KeptRecord> findResumeRecord(Env& env, const std::string& archive) {
  std::optional<std::uint64_t> partSize;
  if (auto info = env.stat(archivePartPath(archive)); info && info->isRegular) {
    partSize = info->size;
  }
  // 2: the part holds exactly the bytes written; 1: more; 0: fewer, or no part.
  auto fit = [&](const ResumeRecord& r) {
    if (!partSize || r.Written < 0) return 0;
    const auto written = static_cast<std::uint64_t>(r.Written);
    return written == *partSize ? 2 : written < *partSize ? 1 : 0;
  };
  std::optional<KeptRecord> best;
  for (const std::string& path : {resumeRecordPath(archive), olderResumeRecordPath(archive)}) {
    auto text = env.readFile(path, kRecordReadLimit);
    if (!text) continue;
    auto record = decodeResumeRecord(*text);
    if (!record) continue;
    if (!best || fit(*record) > fit(best->record)) best = KeptRecord{path, std::move(*record)};
  }
  return best;
}

void removeStaleResumes(const App& app, const Manifest& manifest,
                        const std::set<std::string>& busy) {
  std::set<std::string> listed = busy;
  for (const Championship& champ : manifest.Championships) {
    for (const Package& pkg : champ.Packages) {
      if (sourceOf(pkg) == PackageSource::Archive)
        listed.insert(fs::baseName(app.downloadPath(pkg)));
    }
  }
  Env& env = app.env();
  const std::string downloads = fs::join({app.dataDir, "Downloads"});
  const std::string state = downloadStateDir(app.dataDir);
  // Parts in Downloads; records in the state folder, and where the client
  // before kept them, in Downloads.
  struct Place {
    std::string dir;
    std::vector<std::string_view> suffixes;
  };
  for (const Place& place : {Place{downloads, {".part", ".resume"}}, Place{state, {".resume"}}}) {
    auto names = env.listDir(place.dir);
    if (!names) continue;
    for (const std::string& name : *names) {
      for (std::string_view suffix : place.suffixes) {
        if (!name.ends_with(suffix)) continue;
        const std::string archive = name.substr(0, name.size() - suffix.size());
        if (!archive.ends_with(".zip") || listed.contains(archive)) continue;
        // Another client may be downloading that version right now: its
        // lock says so. The lock is taken even when its file is missing (a
        // client that is about to download makes it); the file goes again
        // while the lock is held, as the version is not listed.
        const std::string base = archive.substr(0, archive.size() - 4);
        const std::string lockPath = downloadLockPathOf(app.dataDir, base);
        auto held = DownloadLock::tryAcquire(env, lockPath);
        if (!held) continue;
        (void)env.removeFile(fs::join({place.dir, name}));
        (void)env.removeFile(lockPath);
      }
    }
  }
}

Result<ArchivePart> ArchivePart::open(Env& env, const std::string& archive, const std::string& url,
                                      const Context& ctx) {
  ArchivePart part(env, archive, url);
  auto taken = part.takeUpKept(ctx);
  if (!taken) {
    part.settled_ = true;  // cancelled: part and record stay as they are
    return fail(taken.error());
  }
  if (*taken) return part;
  // Nothing to go on from: the record describes no usable part.
  removeResumeRecords(env, archive);
  part.hash_ = std::make_unique<Sha256>();
  if (auto made = part.createEmpty(); !made) return fail(made.error());
  return part;
}

Result<bool> ArchivePart::takeUpKept(const Context& ctx) {
  auto found = findResumeRecord(*env_, archive_);
  if (!found) return false;
  const std::string recordPath = resumeRecordPath(archive_);
  const std::string older = olderResumeRecordPath(archive_);
  if (found->path == older) {
    // A record the client before left in Downloads moves to the state
    // folder. One that cannot be moved (a scanner has it open) serves where
    // it is; the next record written goes to the state folder and both go
    // when the download settles.
    (void)(env_->makeDirs(fs::dirName(recordPath), 0700) && env_->rename(older, recordPath));
  } else {
    (void)env_->removeFile(older);
  }
  const ResumeRecord* record = &found->record;
  if (record->URL != url_) return false;
  const std::string partPath = archivePartPath(archive_);
  auto info = env_->stat(partPath);
  if (!info || !info->isRegular || static_cast<std::int64_t>(info->size) < record->Written) {
    return false;
  }
  auto in = env_->openRead(partPath);
  if (!in) return false;
  auto buffer = std::make_unique_for_overwrite<char[]>(kRehashBuffer);
  std::int64_t hashed = 0;
  while (hashed < record->Written) {
    // A cancel while gigabytes are hashed again ends at once.
    if (auto alive = ctx.check(); !alive) {
      (void)(*in)->close();
      return fail(alive.error());
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(kRehashBuffer, record->Written - hashed));
    auto n = (*in)->read(buffer.get(), want);
    if (!n || *n == 0) break;
    hash_->update(buffer.get(), *n);
    hashed += static_cast<std::int64_t>(*n);
  }
  (void)(*in)->close();
  if (hashed != record->Written) return false;
  auto out = env_->create(partPath, 0600, fs::File::Mode::Append);
  if (!out) return false;
  // Bytes after the recorded ones were written by a download that ended
  // before it could record them (killed, or cut off by a power failure):
  // nothing vouches for them.
  if (static_cast<std::int64_t>(info->size) > record->Written) {
    if (!(*out)->truncate(static_cast<std::uint64_t>(record->Written))) {
      (void)(*out)->close();
      return false;
    }
  }
  file_ = std::move(*out);
  size_ = record->Written;
  total_ = record->Size;
  validator_ = record->Validator;
  return true;
}

ArchivePart::ArchivePart(ArchivePart&& o) noexcept
    : env_(o.env_),
      archive_(std::move(o.archive_)),
      url_(std::move(o.url_)),
      file_(std::move(o.file_)),
      hash_(std::move(o.hash_)),
      size_(o.size_),
      total_(o.total_),
      validator_(std::move(o.validator_)),
      settled_(o.settled_) {
  o.settled_ = true;
}

ArchivePart::~ArchivePart() {
  if (!settled_) keep();
}

bool ArchivePart::closeFile() {
  if (!file_) return true;
  const bool closed = file_->close().has_value();
  file_.reset();
  return closed;
}

Status ArchivePart::createEmpty() {
  (void)closeFile();
  auto made = env_->create(archivePartPath(archive_), 0600, fs::File::Mode::Truncate);
  if (!made) return fail(made.error());
  file_ = std::move(*made);
  size_ = 0;
  return ok();
}

Status ArchivePart::restart(std::string validator, std::int64_t total) {
  validator_ = std::move(validator);
  total_ = total;
  if (size_ == 0 && file_) return ok();
  // The record describes the bytes that go now.
  removeResumeRecords(*env_, archive_);
  hash_ = std::make_unique<Sha256>();
  return createEmpty();
}

Result<std::string> ArchivePart::digest() {
  if (file_) {
    // On disk before it can be renamed into the store.
    Status closed = file_->flush();
    if (Status c = file_->close(); closed && !c) closed = c;
    file_.reset();
    if (!closed) return fail(closed.error());
  }
  return hash_->hexDigest();
}

Status ArchivePart::install() {
  (void)closeFile();
  settled_ = true;
  if (auto moved = replaceFile(*env_, archivePartPath(archive_), archive_); !moved) {
    discard();
    return moved;
  }
  Status synced = env_->syncDir(fs::dirName(archive_));
  // The record has served its purpose only once the archive is in place.
  removeResumeRecords(*env_, archive_);
  return synced;
}

void ArchivePart::keep() {
  settled_ = true;
  if (resumable()) {
    // The record vouches for the bytes it counts, so they reach the disk
    // before it does; it replaces the earlier record in one step.
    Status flushed = file_ ? file_->flush() : ok();
    if (closeFile() && flushed) {
      ResumeRecord record{url_, validator_, total_, size_};
      const std::string recordPath = resumeRecordPath(archive_);
      if (env_->makeDirs(fs::dirName(recordPath), 0700) &&
          env_->writeFileDurably(recordPath, encodeResumeRecord(record), 0600)) {
        (void)env_->removeFile(olderResumeRecordPath(archive_));
        return;
      }
    }
  }
  discard();
}

void ArchivePart::discard() {
  settled_ = true;
  (void)closeFile();
  (void)env_->removeFile(archivePartPath(archive_));
  removeResumeRecords(*env_, archive_);
}

}  // namespace krv
