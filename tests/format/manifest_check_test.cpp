#include "core/format/manifest_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/format/manifest_json.h"
#include "platform/fs.h"

namespace krv {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');

// A small league: two championships of 2026, a linked update, a manual mod.
// Line numbers below count from the first line of this text.
const std::string kLeague = R"({
  "format": 1,
  "client": {"latestVersion": "1.0.3"},
  "championships": [
    {
      "id": "gt3-2026",
      "name": "GT3 Cup 2026",
      "packages": [
        {
          "id": "gt3-skins",
          "name": "GT3 Skins",
          "kind": "skinpack",
          "version": "1.0",
          "installMode": "copy",
          "url": "https://cdn.example.org/gt3.zip",
          "archiveSha256": ")" +
                            kA + R"(",
          "size": 1000,
          "files": [
            {"path": "Vehicles/Textures/CustomLiveries/a.dds", "sha256": ")" +
                            kA + R"(", "size": 10},
            {"path": "Vehicles/Textures/CustomLiveries/b.dds", "sha256": ")" +
                            kB + R"(", "size": 20}
          ]
        },
        {
          "basePackageId": "gt3-skins",
          "id": "gt3-skins-2",
          "name": "GT3 Skins update",
          "kind": "skinpack",
          "version": "1.1",
          "installMode": "copy",
          "url": "https://cdn.example.org/gt3-2.zip",
          "archiveSha256": ")" +
                            kB + R"(",
          "size": 500,
          "files": [
            {"path": "Vehicles/Textures/CustomLiveries/b.dds", "sha256": ")" +
                            kA + R"(", "size": 20}
          ]
        }
      ]
    },
    {
      "id": "endu-2026",
      "name": "Endurance",
      "season": "2026",
      "packages": [
        {
          "source": "files",
          "id": "track",
          "name": "Track",
          "kind": "mod",
          "version": "2",
          "installMode": "manual",
          "url": "https://cdn.example.org/track/",
          "archiveSha256": "",
          "size": 30,
          "files": [
            {"path": "Tracks/ostrel/ostrel.bin", "sha256": ")" +
                            kA + R"(", "size": 30}
          ]
        }
      ]
    }
  ]
}
)";

std::string replaced(std::string text, const std::string& from, const std::string& to,
                     int nth = 0) {
  std::size_t at = text.find(from);
  for (int k = 0; k < nth && at != std::string::npos; ++k) at = text.find(from, at + 1);
  if (at == std::string::npos)
    ADD_FAILURE() << "no " << from << " in the league";
  else
    text.replace(at, from.size(), to);
  return text;
}

std::string client(const std::string& doc) {
  auto m = parseManifest(doc);
  return m ? std::string() : m.error().text();
}

std::vector<Finding> errorsOf(const ManifestCheck& c) {
  std::vector<Finding> out;
  for (const Finding& f : c.findings) {
    if (f.severity == Severity::Error) out.push_back(f);
  }
  return out;
}

TEST(ManifestCheck, TheSampleLeagueHasNoFindings) {
  ASSERT_EQ(client(kLeague), "");
  const ManifestCheck c = checkManifest(kLeague, 2026);
  for (const Finding& f : c.findings) ADD_FAILURE() << f.path << ": " << f.message;
}

struct Planted {
  const char* name;
  std::string doc;
  std::string path;
  int line;
  std::string value;
  std::string message;
};

// Each planted fault: the place and the client's own message.
TEST(ManifestCheck, FindsEachPlantedFaultAtItsPlace) {
  const std::vector<Planted> cases = {
      {"misspelt key", replaced(kLeague, "\"sha256\"", "\"sha265\"", 1),
       "championships[0].packages[0].files[1].sha265", 20, "\"" + kB + "\"",
       "json: unknown field \"sha265\""},
      {"kind", replaced(kLeague, "\"kind\": \"skinpack\"", "\"kind\": \"skin\""),
       "championships[0].packages[0].kind", 12, "\"skin\"", "Unknown package type: gt3-skins"},
      {"wrong type", replaced(kLeague, "\"size\": 1000", "\"size\": \"1000\""),
       "championships[0].packages[0].size", 17, "\"1000\"",
       "json: cannot unmarshal string into field \"size\" of type integer"},
      {"fraction", replaced(kLeague, "\"format\": 1", "\"format\": 1.0"), "format", 2, "1.0",
       "json: cannot unmarshal number 1.0 into field \"format\" of type integer"},
      {"digest", replaced(kLeague, kB, "xyz"), "championships[0].packages[0].files[1].sha256", 20,
       "\"xyz\"", "gt3-skins: invalid file hash"},
      {"plain http",
       replaced(kLeague, "https://cdn.example.org/gt3.zip", "http://cdn.example.org/gt3.zip"),
       "championships[0].packages[0].url", 15, "\"http://cdn.example.org/gt3.zip\"",
       "gt3-skins: Use HTTPS URL (HTTP is allowed only for local testing)"},
      {"copy path", replaced(kLeague, "Vehicles/Textures/CustomLiveries/a.dds", "Cars/a.dds"),
       "championships[0].packages[0].files[0].path", 19, "\"Cars/a.dds\"",
       "gt3-skins: automatic installation is not allowed to Cars/a.dds"},
      {"base",
       replaced(kLeague, "\"basePackageId\": \"gt3-skins\"", "\"basePackageId\": \"track\""),
       "championships[0].packages[1].basePackageId", 24, "\"track\"",
       "gt3-skins-2: basePackageId must reference a standalone package in the same championship"},
      {"duplicate id", replaced(kLeague, "\"id\": \"track\"", "\"id\": \"gt3-skins\""),
       "championships[1].packages[0].id", 46, "\"gt3-skins\"",
       "Invalid or duplicate package ID: \"gt3-skins\""},
      {"no archive digest", replaced(kLeague, "\"archiveSha256\": \"" + kB + "\",", ""),
       "championships[0].packages[1].archiveSha256", 23, "(absent)",
       "gt3-skins-2: ZIP requires archiveSha256"},
      {"format", replaced(kLeague, "\"format\": 1", "\"format\": 2"), "format", 2, "2",
       "Unsupported manifest format (expected format: 1)"},
      {"syntax", replaced(kLeague, "\"version\": \"2\",", "\"version\": \"2\""), "", 50, "",
       "invalid JSON"},
      {"trailing", kLeague + ",", "", 62, "", "Unexpected data after manifest"},
      {"release",
       replaced(kLeague, "\"latestVersion\": \"1.0.3\"",
                "\"releaseUrl\": \"https://x.example/#top\""),
       "client.releaseUrl", 3, "\"https://x.example/#top\"", "Invalid URL"},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    const ManifestCheck check = checkManifest(c.doc, 2026);
    const auto errors = errorsOf(check);
    ASSERT_FALSE(errors.empty());
    const Finding& f = errors.front();
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.line, c.line);
    EXPECT_EQ(f.value, c.value);
    EXPECT_EQ(f.message.substr(0, c.message.size()), c.message);
    // The client refuses the same document with the same first message.
    EXPECT_EQ(client(c.doc), f.message);
  }
}

TEST(ManifestCheck, ReportsEveryFaultOfOneDocument) {
  std::string doc = replaced(kLeague, "\"sha256\"", "\"sha265\"", 2);
  doc = replaced(doc, "\"kind\": \"mod\"", "\"kind\": \"gt3\"");
  doc = replaced(doc, "\"installMode\": \"copy\"", "\"installMode\": \"auto\"", 1);
  doc = replaced(doc, "\"id\": \"endu-2026\"", "\"id\": \"endu 2026\"");
  const auto errors = errorsOf(checkManifest(doc, 2026));
  std::vector<std::string> paths;
  for (const Finding& f : errors) paths.push_back(f.path + " " + std::to_string(f.line));
  const std::vector<std::string> expected = {
      "championships[0].packages[1].files[0].sha265 34",
      "championships[0].packages[1].installMode 29",
      "championships[0].packages[1].files[0].sha256 34",
      // The same value breaks the linked-update rule too.
      "championships[0].packages[1].installMode 29",
      "championships[1].id 40",
      "championships[1].packages[0].kind 48",
  };
  EXPECT_EQ(paths, expected);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(client(doc), errors.front().message);
}

TEST(ManifestCheck, WarnsAboutWhatDriversSuffer) {
  std::string doc = replaced(kLeague, "\"name\": \"GT3 Cup 2026\"", "\"name\": \"GT3 Cup 2027\"");
  doc = replaced(doc, "\"season\": \"2026\"", "\"season\": \"winter\"");
  doc = replaced(doc, "\"size\": 1000,", "");
  // The update lists a file of its own only; the mod lists the base's path.
  doc = replaced(doc, "CustomLiveries/b.dds\", \"sha256\": \"" + kA,
                 "CustomLiveries/c.dds\", \"sha256\": \"" + kA);
  doc = replaced(doc, "Tracks/ostrel/ostrel.bin", "Vehicles/Textures/CustomLiveries/a.dds");
  doc = replaced(doc, "\"id\": \"endu-2026\"", "\"id\": \"gt3-2026\"");
  // The track moves into the first championship's list: same path, not linked.
  ASSERT_EQ(client(doc), "");
  const ManifestCheck check = checkManifest(doc, 2026);
  EXPECT_EQ(check.errors(), 0u);
  std::vector<std::string> got;
  for (const Finding& f : check.findings) got.push_back(f.path + ": " + f.message.substr(0, 40));
  auto has = [&](const std::string& start) {
    return std::ranges::any_of(got, [&](const std::string& g) { return g.starts_with(start); });
  };
  EXPECT_TRUE(has("championships[0].name: hidden this year (2026): its name nam"));
  EXPECT_TRUE(has("championships[1].name: neither the name nor the season holds"));
  EXPECT_TRUE(has("championships[1].id: the championship id \"gt3-2026\" is als"));
  EXPECT_TRUE(has("championships[0].packages[0].size: no size"));
  EXPECT_TRUE(has("championships[0].packages[1].basePackageId: the base package \"gt3-sk"));
}

// A season across two years is shown through both: no warning in either,
// and the warnings of the years around it name the whole season.
TEST(ManifestCheck, ASeasonAcrossTwoYearsIsShownInBoth) {
  const std::string doc = replaced(kLeague, "\"season\": \"2026\"", "\"season\": \"2026/27\"");
  ASSERT_EQ(client(doc), "");
  auto seasonFindings = [&](int year) {
    std::vector<std::string> got;
    for (const Finding& f : checkManifest(doc, year).findings) {
      if (f.path == "championships[1].season") got.push_back(f.message);
    }
    return got;
  };
  EXPECT_EQ(seasonFindings(2026), std::vector<std::string>{});
  EXPECT_EQ(seasonFindings(2027), std::vector<std::string>{});
  EXPECT_EQ(seasonFindings(2028),
            std::vector<std::string>{"hidden this year (2028): its season names 2026/27, a past "
                                     "year, so drivers no longer see it"});
  EXPECT_EQ(seasonFindings(2025),
            std::vector<std::string>{"hidden this year (2025): its season names 2026/27, so "
                                     "drivers see it from 1 January 2026"});
}

TEST(ManifestCheck, WarnsAboutSharedPathsEmptyYearsAndTheSizeLimit) {
  // Without its link the update and its base list the same file.
  const std::string unlinked = replaced(kLeague, "\"basePackageId\": \"gt3-skins\",", "");
  ASSERT_EQ(client(unlinked), "");
  const ManifestCheck check = checkManifest(unlinked, 2030);
  std::vector<std::string> got;
  for (const Finding& f : check.findings) got.push_back(f.path + ": " + f.message);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "championships[0].name: hidden this year (2030): its name names 2026, a "
                     "past year, so drivers no longer see it",
                     "championships[1].season: hidden this year (2030): its season names 2026, "
                     "a past year, so drivers no longer see it",
                     "championships: no championship is shown in 2030: drivers see an empty league",
                     "championships[0].packages[1].files[0].path: "
                     "Vehicles/Textures/CustomLiveries/b.dds is listed by \"gt3-skins\" too, and "
                     "the two are not linked (basePackageId): each install overwrites the "
                     "other's file and each scan finds it outdated",
                 }));

  // 95 % of the limit: a warning that says how near; past it, the client's refusal.
  std::string near = kLeague;
  near.insert(near.size() - 2, 1'992'294 - kLeague.size(), ' ');
  ASSERT_EQ(client(near), "");
  const ManifestCheck nearCheck = checkManifest(near, 2026);
  ASSERT_EQ(nearCheck.findings.size(), 1u);
  EXPECT_EQ(nearCheck.findings[0].message,
            "the document is 1992294 bytes, 95.0 % of the 2 MiB (2097152 bytes) that clients "
            "read: 104858 bytes are left");
  std::string over = kLeague;
  over.insert(over.size() - 2, 2'097'155 - kLeague.size(), ' ');
  EXPECT_NE(client(over), "");
  EXPECT_EQ(checkManifest(over, 2026).errors(), 1u);
}

// Whatever the client refuses, the check reports as an error, with the
// client's message first; whatever the client takes has no error. Swept
// over every document made by dropping one byte of the league or
// replacing it with a character that changes the meaning.
TEST(ManifestCheck, NeverDisagreesWithTheClient) {
  std::vector<std::string> docs;
  for (std::size_t k = 0; k < kLeague.size(); ++k) {
    std::string d = kLeague;
    d.erase(k, 1);
    docs.push_back(d);
    for (char c : {'"', '1', 'x', '}', ']', '\\', ','}) {
      std::string r = kLeague;
      r[k] = c;
      docs.push_back(r);
    }
  }
  std::size_t refused = 0;
  for (const std::string& d : docs) {
    const std::string verdict = client(d);
    const auto errors = errorsOf(checkManifest(d, 2026));
    if (verdict.empty()) {
      EXPECT_TRUE(errors.empty()) << d << "\n" << errors.front().message;
      continue;
    }
    ++refused;
    ASSERT_FALSE(errors.empty()) << d;
    EXPECT_EQ(errors.front().message, verdict) << d;
  }
  EXPECT_GT(refused, docs.size() / 2);
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// The small league that docs/MANIFEST.md shows is one that -check passes.
TEST(ManifestCheck, TheDocumentedLeagueIsClean) {
  auto doc = fs::readFile(std::string(KRV_SOURCE_DIR) + "/docs/MANIFEST.md");
  if (!doc) GTEST_SKIP() << "the source tree is not reachable: " << doc.error().text();
  const std::size_t at = doc->find("## A complete small league");
  ASSERT_NE(at, std::string::npos);
  std::string json;
  bool inBlock = false;
  std::size_t line = doc->find('\n', at);
  while (line != std::string::npos && line + 1 < doc->size()) {
    const std::size_t next = doc->find('\n', line + 1);
    const std::string text = doc->substr(line + 1, next - line - 1);
    if (text.starts_with("    ")) {
      inBlock = true;
      json += text.substr(4) + "\n";
    } else if (inBlock && !text.empty()) {
      break;
    }
    line = next;
  }
  ASSERT_EQ(client(json), "") << json;
  const ManifestCheck check = checkManifest(json, 2026);
  for (const Finding& f : check.findings) ADD_FAILURE() << f.path << ": " << f.message;
  EXPECT_EQ(checkManifest(json, 2027).warnings(), 2u);  // hidden, and none shown
}

}  // namespace
}  // namespace krv

#include <chrono>

#include "core/format/json_located.h"

namespace krv {
namespace {

// A package of `files` empty file records: each breaks four rules (path,
// duplicate path, copy folder, digest), the first three.
std::string emptyFiles(const std::string& id, int files) {
  std::string p = R"({"id": ")" + id +
                  R"(", "name": "N", "kind": "mod", "version": "1", "installMode": "copy", )"
                  R"("url": "https://x.example/p.zip", "archiveSha256": ")" +
                  kA + R"(", "size": 1, "files": [)";
  for (int k = 0; k < files; ++k) p += k == 0 ? "{}" : ",{}";
  return p + "]}";
}

std::string leagueOf(const std::vector<std::string>& packages) {
  std::string doc =
      R"({"format": 1, "championships": [{"id": "c", "name": "C 2026", "packages": [)";
  for (std::size_t k = 0; k < packages.size(); ++k) doc += (k == 0 ? "" : ",\n") + packages[k];
  return doc + "]}]}\n";
}

// Many findings: each rule lists its first few and counts the rest in one
// finding, every one is counted, and a long id is shortened after the
// client's own first message. The check stays quick however many there
// are (the bound is far from both a slow machine and a check that looked
// for each finding's line from the first byte).
TEST(ManifestCheck, ManyFindingsAreCountedNotListed) {
  const std::string many = leagueOf({emptyFiles("a", 15'000), emptyFiles("b", 15'000)});
  const auto start = std::chrono::steady_clock::now();
  const ManifestCheck check = checkManifest(many, 2026);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(check.errors(), 2u * (3 + 4 * 14'999));
  std::map<std::string, std::size_t> listed;
  std::size_t summaries = 0;
  for (const Finding& f : check.findings) {
    if (f.more > 0) {
      ++summaries;
      EXPECT_TRUE(
          f.message.starts_with("... and " + std::to_string(f.more) + " more like it, the first: "))
          << f.message;
      continue;
    }
    std::string kind = f.path;
    for (std::size_t open = kind.find('['); open != std::string::npos;
         open = kind.find('[', open + 1)) {
      kind.erase(open + 1, kind.find(']', open) - open - 1);
    }
    ++listed[(f.severity == Severity::Error ? "e " : "w ") + kind];
  }
  // Three rules at the path (its form, duplicates, the copy folders), one
  // at the digest: at most that many findings of each kind of place.
  EXPECT_EQ(listed["e championships[].packages[].files[].path"], 3 * kFindingsPerRule);
  EXPECT_EQ(listed["e championships[].packages[].files[].sha256"], kFindingsPerRule);
  for (const auto& [kind, n] : listed) EXPECT_LE(n, 3 * kFindingsPerRule) << kind;
  EXPECT_EQ(summaries, 4u);
  ASSERT_FALSE(errorsOf(check).empty());
  EXPECT_EQ(errorsOf(check).front().message, client(many));

  // The client keeps 25,001 file records of a package; the check applies
  // the rules to those alone too.
  const ManifestCheck over = checkManifest(leagueOf({emptyFiles("d", 25'002)}), 2026);
  EXPECT_EQ(over.errors(), 1u + 3 + 4 * 25'000);

  const std::string id(50'000, 'i');
  const std::string longID = leagueOf({emptyFiles(id, 200)});
  const ManifestCheck shortened = checkManifest(longID, 2026);
  ASSERT_FALSE(errorsOf(shortened).empty());
  EXPECT_EQ(errorsOf(shortened).front().message, client(longID));
  std::size_t text = 0;
  for (const Finding& f : shortened.findings) text += f.message.size() + f.value.size();
  EXPECT_LT(text, id.size() + 20'000);
}

// The index of line starts gives the places that a scan from the first
// byte gives, in multi-byte text and at either end.
TEST(ManifestCheck, LineIndexAgreesWithAScan) {
  const std::string text = "{\n  \"n\": \"\xC3\xA9t\xC3\xA9\",\n\n\t\"x\": 1}\n\xE2\x82\xAC";
  const json::LineIndex index(text);
  for (std::size_t k = 0; k <= text.size() + 2; ++k) {
    const auto want = json::lineColumn(text, k);
    const auto got = index.at(k);
    EXPECT_EQ(got.line, want.line) << k;
    EXPECT_EQ(got.column, want.column) << k;
  }
}

}  // namespace
}  // namespace krv
