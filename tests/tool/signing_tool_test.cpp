// The administrators' -keygen and -sign, through the command line.
#include "tool/signing_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/trust/statement.h"
#include "core/trust/statement_check.h"
#include "platform/fs.h"
#include "support/env_override.h"
#include "support/temp_dir.h"
#include "tool/entry.h"

namespace krv {
namespace {

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the stream from its start and also closes it, so the handle must not be used afterwards.
std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The services are left empty, because -keygen and -sign do their work without the window, package
// or driver callbacks.
Run run(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Run r;
  r.status = runEntry(args, "krv-client", EntryServices{}, out, err);
  r.out = drain(out);
  r.err = drain(err);
  return r;
}

constexpr const char* kPassphrase = "correct horse battery";

TEST(SigningTool, KeygenAndSignRoundTrip) {
  test::TempDir dir;
  // The passphrase comes from the environment, so nothing has to be typed. It must be set before
  // the first run and stay set for the later signing, which opens the key file with it.
  test::EnvOverride phrase(kPassphraseVariable, kPassphrase);
  const std::string keyFile = dir / "league.key";
  auto made = run({"-keygen", keyFile});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(made.out.starts_with("krv-p256:") && made.out.ends_with("\n")) << made.out;
  // Cuts off the final newline. With no other newline left, the output is exactly one line, the
  // public key, ready to be passed on as an argument.
  const std::string publicKey = made.out.substr(0, made.out.size() - 1);
  EXPECT_EQ(publicKey.find('\n'), std::string::npos);
  const std::string keyText = test::readAll(keyFile);
  // The passphrase must not leak into the key file or the messages; below, the output of -sign is
  // searched for it as well.
  EXPECT_EQ(keyText.find(kPassphrase), std::string::npos);
  EXPECT_EQ(made.err.find(kPassphrase), std::string::npos);
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
  // Only the owner may read or write the new key file; -sign refuses a key file that others can
  // read.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  // A key file is never overwritten.
  auto again = run({"-keygen", keyFile});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(test::readAll(keyFile), keyText);

  // Kept as a string because statementProblems checks the signature against this same text, so it
  // must match the file's content.
  const std::string manifest = R"({"format": 1, "championships": []})";
  const std::string manifestFile = dir.write("manifest-v3.json", manifest);
  auto next = run({"-keygen", dir / "next.key"});
  ASSERT_EQ(next.status, 0);
  const std::string nextKey = next.out.substr(0, next.out.size() - 1);
  // The extra arguments of one signing, with the sequence and next keys its statement should
  // carry.
  struct Step {
    std::vector<std::string> extra;
    std::int64_t sequence;
    std::vector<std::string> nextKeys;
  };
  // The steps build on each other, since signing again replaces the same .sig file after reading
  // its sequence. The first starts at 1, the second gets 1 + 1 = 2, the third jumps to the given
  // 40 and the last goes on to 41. Next keys are not carried over: only the second step names one,
  // and the later statements have none.
  for (const Step& step : {Step{{}, 1, {}}, Step{{"-next-key", nextKey}, 2, {nextKey}},
                           Step{{"-sequence", "40", "-expires", "2"}, 40, {}}, Step{{}, 41, {}}}) {
    std::vector<std::string> args = {"-sign", manifestFile, "-key", keyFile};
    args.insert(args.end(), step.extra.begin(), step.extra.end());
    auto signedRun = run(args);
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    EXPECT_EQ(signedRun.out.find(kPassphrase), std::string::npos);
    const std::string statement = test::readAll(manifestFile + ".sig");
    // No problems means that the statement fits the manifest and verifies with the public key
    // printed by -keygen.
    EXPECT_TRUE(statementProblems(manifest, statement, {publicKey}).empty());
    auto st = parseStatement(statement);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Sequence, step.sequence);
    EXPECT_EQ(st->NextKeys, step.nextKeys);
  }
}

TEST(SigningTool, RefusesAWrongPassphraseAndAKeyOthersMayRead) {
  test::TempDir dir;
  const std::string keyFile = dir / "league.key";
  const std::string manifestFile =
      dir.write("manifest.json", R"({"format": 1, "championships": []})");
  {
    // Lives only in this block, so the key is protected with the right passphrase before the next
    // block tries a wrong one.
    test::EnvOverride phrase(kPassphraseVariable, kPassphrase);
    ASSERT_EQ(run({"-keygen", keyFile}).status, 0);
  }
  {
    test::EnvOverride phrase(kPassphraseVariable, "wrong");
    auto refused = run({"-sign", manifestFile, "-key", keyFile});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Wrong passphrase for the key file " + keyFile + " (or the file was changed)\n");
    EXPECT_FALSE(test::exists(manifestFile + ".sig"));
  }
  test::EnvOverride phrase(kPassphraseVariable, kPassphrase);
  // These lines parse well and fail inside the command, hence status 1 and not the 2 of a usage
  // mistake. The first pair spells out its type so that the braced ones after it can take it over.
  for (const auto& [args, error] :
       {std::pair<std::vector<std::string>, std::string>{
            {"-sign", manifestFile}, "-sign needs -key FILE (the signing key from -keygen)\n"},
        {{"-sign", manifestFile, "-key", keyFile, "-expires", "0"},
         "-expires takes a number of days, 1 to 3650\n"},
        {{"-sign", manifestFile, "-key", keyFile, "-next-key", "krv-p256:AAAA"},
         "-next-key: not a league key: \"krv-p256:AAAA\"\n"}}) {
    auto refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, error);
  }
#ifndef _WIN32
  // Read permission for the group alone is enough for a refusal. The mode is set back to 0600
  // below, as the last signing needs a key file that is accepted.
  ASSERT_EQ(::chmod(keyFile.c_str(), 0640), 0);
  auto open = run({"-sign", manifestFile, "-key", keyFile});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "The key file " + keyFile +
                          " may be read by others: make it private (chmod 600) and sign again\n");
  EXPECT_FALSE(test::exists(manifestFile + ".sig"));
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
#endif
  // The same arguments now succeed, so the refusals above came from the passphrase, the options or
  // the file mode and did not damage the key.
  EXPECT_EQ(run({"-sign", manifestFile, "-key", keyFile}).status, 0);
  // -keygen and -sign are commands of their own.
  auto mixed = run({"-sign", manifestFile, "-key", keyFile, "-status"});
  EXPECT_EQ(mixed.status, 2);
}

// The league's sequence: -sign says when it starts one, continues the
// highest of the statements beside the manifest names of its folder,
// refuses a -sequence below that and a statement that cannot be followed,
// and leaves no temporary file behind.
TEST(SigningTool, SequenceContinuesTheLeaguesHighestAndRefusesLowerOnes) {
  test::TempDir dir;
  test::EnvOverride phrase(kPassphraseVariable, kPassphrase);
  const std::string keyFile = dir / "league.key";
  auto made = run({"-keygen", keyFile});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string manifest = R"({"format": 1, "championships": []})";
  const std::string v3 = dir.write("manifest-v3.json", manifest);
  const std::string v2 = dir.write("manifest-v2.json", manifest);
  // Gives -1 for a statement that cannot be parsed, which matches none of the sequences expected
  // below.
  const auto sequenceOf = [](const std::string& path) {
    auto st = parseStatement(test::readAll(path));
    return st ? st->Sequence : -1;
  };

  auto first = run({"-sign", v3, "-key", keyFile});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "No statement beside the manifest: starting at sequence 1\n");
  // A given sequence may skip ahead: the next one would be 2, and 9 is accepted.
  ASSERT_EQ(run({"-sign", v3, "-key", keyFile, "-sequence", "9"}).status, 0);
  // The other name of the same league goes on from 9.
  auto sibling = run({"-sign", v2, "-key", keyFile});
  ASSERT_EQ(sibling.status, 0) << sibling.err;
  EXPECT_EQ(sibling.err, "");
  // This manifest had no statement of its own yet; 10 is 9 + 1, counted from the statement of the
  // other name, and so there is no message about starting at 1.
  EXPECT_EQ(sequenceOf(v2 + ".sig"), 10);

  // The highest statement is now the 10 beside the other manifest, so the next sequence is 11. 9
  // is refused although this manifest's own statement has just that number.
  for (const char* lower : {"9", "3"}) {
    auto refused = run({"-sign", v3, "-key", keyFile, "-sequence", lower});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::string("-sequence ") + lower + " is below the next sequence 11 (" +
                               v2 + ".sig has 10): clients that saw it refuse a lower one\n");
  }
  EXPECT_EQ(sequenceOf(v3 + ".sig"), 9);
  // The largest signed 64-bit value is still accepted as a sequence, but adding one to it would
  // overflow, so the next signing has to be refused.
  ASSERT_EQ(run({"-sign", v3, "-key", keyFile, "-sequence", "9223372036854775807"}).status, 0);
  auto overflow = run({"-sign", v2, "-key", keyFile});
  EXPECT_EQ(overflow.status, 1);
  EXPECT_EQ(overflow.err, "The statement " + v3 +
                              ".sig has the highest sequence there is: no statement can follow "
                              "it\n");
  // The refused signing left the earlier statement in place.
  EXPECT_EQ(sequenceOf(v2 + ".sig"), 10);
  auto names = fs::listDir(dir.path());
  ASSERT_TRUE(names);
  for (const std::string& name : *names) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

}  // namespace
}  // namespace krv
