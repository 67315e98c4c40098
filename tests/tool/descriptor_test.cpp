// The descriptions that the tool writes must be packages that every client
// accepts: placed into a manifest they pass the client's own parseManifest
// and come back with the same content. (The tool's messages, limits and
// output are checked black-box by tests/descriptor/run.sh on both builds.)
#include "tool/descriptor.h"

#include <gtest/gtest.h>

#include "core/format/manifest_json.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

Result<Manifest> inManifest(const std::string& packageJSON) {
  std::string doc =
      "{\n\"format\": 1,\n\"client\": {},\n\"championships\": [{\"id\": \"c1\", "
      "\"name\": \"Cup 2026\", \"packages\": [\n" +
      packageJSON + "\n]}]}";
  return parseManifest(doc);
}

std::string archiveWithModes(const test::TempDir& dir) {
  test::ZipItem link;
  link.name = "Tracks/link";
  link.data = "elsewhere";
  link.externalAttrs = 0120777u << 16;
  std::string bytes = test::ZipBuilder()
                          .file("UserData/", "", 0)
                          .file("UserData/a & b.txt", std::string(3000, 'a'))
                          .file("Vehicles/Textures/CustomLiveries/car.dds", "dds", 0)
                          .file("UserData/empty.txt", "")
                          .file("readme.txt", "not for the game")
                          .add(link)
                          .build();
  return dir.write("p.zip", bytes);
}

TEST(Descriptor, ArchiveDescriptionPassesParseManifest) {
  test::TempDir dir;
  std::string zipPath = archiveWithModes(dir);
  auto json = makePackageDescriptor(zipPath, "pkg-1", "Skins & Co", "patch", "1.2", "manual",
                                    "https://example.com/p.zip");
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_NE(json->find("Skins \\u0026 Co"), std::string::npos);
  auto m = inManifest(*json);
  ASSERT_TRUE(m) << m.error().text();
  const Package& p = m->Championships.at(0).Packages.at(0);
  EXPECT_EQ(p.Source, "");
  EXPECT_EQ(p.Name, "Skins & Co");
  EXPECT_EQ(p.Kind, "patch");
  EXPECT_EQ(p.InstallMode, "manual");
  EXPECT_EQ(p.ArchiveSHA256, fileSHA256(zipPath).value_or("?"));
  EXPECT_EQ(p.Size, static_cast<std::int64_t>(test::readAll(zipPath).size()));
  // Manual mode: the readme lies outside the six top folders; directories never appear.
  ASSERT_EQ(p.Files.size(), 4u);
  EXPECT_EQ(p.Files[0].Path, "UserData/a & b.txt");
  EXPECT_EQ(p.Files[0].Size, 3000);
  EXPECT_EQ(p.Files[2].Path, "UserData/empty.txt");
  EXPECT_EQ(p.Files[2].Size, 0);
  EXPECT_EQ(p.Files[3].Path, "Tracks/link");
  Sha256 dds;
  dds.update("dds", 3);
  EXPECT_EQ(p.Files[1].SHA256, dds.hexDigest());
}

TEST(Descriptor, CopyModeRefusesWhatTheInstallWouldRefuse) {
  test::TempDir dir;
  std::string withLink = archiveWithModes(dir);
  auto copy = makePackageDescriptor(withLink, "pkg-1", "S", "skinpack", "1", "copy",
                                    "https://example.com/p.zip");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().text(),
            "Pro automatickou instalaci jsou povoleny jen UserData/ a "
            "Vehicles/Textures/CustomLiveries/: readme.txt");

  // One file and 25,000 directory entries: the install counts every entry.
  test::ZipBuilder many;
  many.file("UserData/f.txt", "", 0);
  for (int i = 1; i <= 25'000; ++i) {
    std::string name = "UserData/d";
    name += std::to_string(i);
    name += '/';
    many.file(std::move(name), "", 0);
  }
  std::string manyPath = dir.write("many.zip", many.build());
  auto tooMany = makePackageDescriptor(manyPath, "pkg-1", "S", "skinpack", "1", "copy",
                                       "https://example.com/p.zip");
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text(), "Too many files in archive");
}

TEST(Descriptor, FolderDescriptionPassesParseManifest) {
  test::TempDir dir;
  dir.write("pack/UserData/b/c.txt", "c");
  dir.write("pack/UserData/a.txt", "a");
  dir.write("pack/UserData/empty", "");
  dir.write("pack/Vehicles/Textures/CustomLiveries/s.dds", "skin");
  auto json = makeFolderDescriptor(dir / "pack", "pkg-2", "Folder", "skinpack", "2", "copy",
                                   "https://example.com/files/");
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_NE(json->find("\"archiveSha256\": \"\""), std::string::npos);
  auto m = inManifest(*json);
  ASSERT_TRUE(m) << m.error().text();
  const Package& p = m->Championships.at(0).Packages.at(0);
  EXPECT_EQ(p.Source, "files");
  EXPECT_EQ(p.Size, 6);
  ASSERT_EQ(p.Files.size(), 4u);
  std::vector<std::string> order;
  for (const auto& f : p.Files) order.push_back(f.Path);
  EXPECT_EQ(order, (std::vector<std::string>{"UserData/a.txt", "UserData/b/c.txt", "UserData/empty",
                                             "Vehicles/Textures/CustomLiveries/s.dds"}));
  EXPECT_EQ(p.Files[1].SHA256, fileSHA256(dir / "pack/UserData/b/c.txt").value_or("?"));
}

}  // namespace
}  // namespace krv
