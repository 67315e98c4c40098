// Resuming archive downloads.
//
// An archive download writes into a part file named after the package
// version (Downloads/<id>@<version>.zip.part). When it fails for a reason
// other than proof, or is cancelled, the part stays, and in the state
// folder a record (.download-state/<id>@<version>.zip.resume, store.h) of
// what its bytes are: the address, the
// server's validator, the archive's whole length and the bytes written,
// written only once those bytes are on disk. The next download of that
// version asks for the rest with Range and If-Range, and leaves the record
// in place until the archive is stored, so a download that is killed goes
// on from the last record; the final SHA-256 still decides over the whole
// file. A wrong digest, a size over the limit or a 4xx answer deletes part
// and record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/app/env.h"
#include "core/format/manifest.h"
#include "platform/http_transport.h"
#include "platform/sha256.h"

namespace krv {

class App;

struct ResumeRecord {
  std::string URL;           // the package url the bytes came from
  std::string Validator;     // the server's ETag, else its Last-Modified
  std::int64_t Size = 0;     // the archive's whole length, as the server declared it
  std::int64_t Written = 0;  // bytes in the part file, from the start
};

std::string encodeResumeRecord(const ResumeRecord& record);
// Nothing unless the text is a record with every field, a validator, and
// 0 < Written <= Size.
std::optional<ResumeRecord> decodeResumeRecord(std::string_view text);

// What identifies the response's content for If-Range: a strong ETag, else
// a Last-Modified that is a strong validator (at least 60 s before the
// response's Date); empty when there is neither (a weak ETag, a date without
// Date or too close to it cannot serve).
std::string responseValidator(const http::Response& resp);

// "bytes FIRST-LAST/TOTAL" of a 206 answer; nothing for anything else
// (an unknown total, "*", included).
struct ContentRange {
  std::int64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// The part file and the record of an archive path, and where the client
// before kept the record (beside the part); such a record is taken over
// when the download resumes, or dropped.
std::string archivePartPath(const std::string& archive);
std::string resumeRecordPath(const std::string& archive);
std::string olderResumeRecordPath(const std::string& archive);

// The resume record kept for an archive path and where it lies: in the
// state folder, or where the client before kept it. With both there, the
// one whose bytes written fit the part file's size wins (an exact fit
// before a part that is longer), the state folder's when they fit alike.
// None when neither decodes.
struct KeptRecord {
  std::string path;
  ResumeRecord record;
};
std::optional<KeptRecord> findResumeRecord(Env& env, const std::string& archive);

// Deletes the part files and records in the store that belong to no package
// version of the manifest (archives of sources "" and "zip") and to none of
// the archives named in `busy` (file names in the store).
void removeStaleResumes(const App& app, const Manifest& manifest,
                        const std::set<std::string>& busy = {});

// The part file of one archive download with the hash of its bytes.
class ArchivePart {
 public:
  // Takes up what an earlier download of this archive from url kept, when
  // its record parses, names the same url, and the part holds at least the
  // recorded bytes: those bytes are hashed again, anything after them is
  // cut off, and the download goes on after them. The record stays until
  // the archive is in place, so a download killed on the way still leaves
  // it. Anything else starts an empty part (an old part and record are
  // deleted). Fails when the part cannot be created, or when ctx ends
  // during the hashing, which leaves part and record as they were.
  static Result<ArchivePart> open(Env& env, const std::string& archive, const std::string& url,
                                  const Context& ctx = Context::background());

  ArchivePart(ArchivePart&&) noexcept;
  ArchivePart& operator=(ArchivePart&&) = delete;
  ~ArchivePart();

  std::int64_t size() const { return size_; }
  const std::string& validator() const { return validator_; }
  std::int64_t total() const { return total_; }
  // The bytes can be asked for from where they end.
  bool resumable() const { return size_ > 0 && size_ <= total_ && !validator_.empty(); }

  // Empties the part for a transfer from the start, which the server
  // describes with this validator and whole length (-1 when unknown); the
  // record of the old bytes goes with them.
  Status restart(std::string validator, std::int64_t total);
  // bytes more were written and hashed.
  void advance(std::int64_t bytes) { size_ += bytes; }

  Env::File& file() { return *file_; }
  Sha256& hash() { return *hash_; }

  // Closes the part and gives the digest of its bytes.
  Result<std::string> digest();
  // Moves the proven part onto the archive path and deletes the record.
  Status install();
  // Flushes and closes the part and records it (durably, replacing the
  // earlier record) when the rest can be asked for later; deletes both
  // otherwise.
  void keep();
  // Deletes part and record.
  void discard();

 private:
  ArchivePart(Env& env, std::string archive, std::string url)
      : env_(&env), archive_(std::move(archive)), url_(std::move(url)) {}
  // Takes up the kept part (see open); false when there is none to take up,
  // ctx's error when it ends during the hashing.
  Result<bool> takeUpKept(const Context& ctx);
  Status createEmpty();
  // Closes the file (if open); false when closing failed.
  bool closeFile();

  Env* env_;
  std::string archive_, url_;
  Env::FilePtr file_;
  std::unique_ptr<Sha256> hash_ = std::make_unique<Sha256>();
  std::int64_t size_ = 0;
  std::int64_t total_ = -1;
  std::string validator_;
  bool settled_ = false;  // kept, discarded or installed
};

}  // namespace krv
