#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/error.h"
#include "companion/profile/companion_location.h"
#include "companion/profile/local_profile.h"
#include "companion/profile/profile.h"
#include "support/temp_dir.h"

namespace fernquill::companion {
namespace {

namespace fs = std::filesystem;

const std::string kInvalid = "invalid companion profile: use a center endpoint or localConfig/envFile";
const std::string kPartial = "the companion profile holds only part of an enrollment";
const std::string kRelative = "local companion configuration paths must be absolute";

const std::string kEnrolled =
    R"("subject":"00112233445566778899AABBCCDDEEFF","centerId":"ffeeddccbbaa99887766554433221100",)"
    R"("centerRoot":{"keyId":3,"publicKey":")" + std::string(64, 'a') + R"("},"anchor":"code","backend":"file")";

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const base::Error& error) {
    return error.message();
  }
  return "";
}

TEST(CompanionProfile, ShapesAndChecks) {
  struct Case {
    std::string text;
    int shape;  // variant index, or -1 for an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"endpoint":"https://c","api_key":"k"})", 0, ""},
      {R"({"endpoint":"https://c"})", 1, ""},
      {R"({"endpoint":"https://c",)" + kEnrolled + "}", 1, ""},
      {R"({"localConfig":"/a/servers.toml"})", 2, ""},
      {R"({"localConfig":"/a/servers.toml","envFile":null})", 2, ""},
      {R"({"localConfig":"/a/servers.toml","envFile":"/a/.env"})", 2, ""},
      {R"({"endpoint":"https://c","subject":"00112233445566778899aabbccddeeff"})", -1, kPartial},
      {R"({"endpoint":"https://c","centerRoot":{"keyId":1,"publicKey":")" + std::string(64, '0') + R"("}})", -1,
       kPartial},
      {R"({"localConfig":"/a","envFile":""})", -1, kRelative},
      {R"({"localConfig":"servers.toml"})", -1, kRelative},
      {R"({"localConfig":"/a","endpoint":"https://c"})", -1, kInvalid},
      {R"({"endpoint":"https://c","api_key":"k","extra":1})", -1, kInvalid},
      {R"({"endpoint":"https://c","api_key":5})", -1, kInvalid},
      {R"({"endpoint":"https://c","anchor":"other"})", -1, kInvalid},
      {R"({"endpoint":"https://c","subject":"0011"})", -1, kInvalid},
      {R"({"localConfig":"/a","localConfig":"/b"})", -1, kInvalid},
      {R"({})", -1, kInvalid},
      {R"([])", -1, kInvalid},
      {R"({"localConfig":"/a"} x)", -1, kInvalid},
  };
  for (const auto& c : cases) {
    if (c.shape >= 0) {
      EXPECT_EQ(static_cast<int>(companion_profile_parse(c.text).index()), c.shape) << c.text;
    } else {
      EXPECT_EQ(error_of([&] { companion_profile_parse(c.text); }), c.error) << c.text;
    }
  }
  try {
    companion_profile_parse("{}");
  } catch (const base::Error& error) {
    ASSERT_EQ(error.chain().size(), 2U);
    EXPECT_EQ(error.chain()[1], "data did not match any variant of untagged enum Profile");
  }
}

TEST(CompanionProfile, WrittenFormReadsBack) {
  const auto center = companion_profile_parse(R"({"endpoint":"https://c",)" + kEnrolled + "}");
  const auto text = profile_serialize(center);
  EXPECT_NE(text.find("\n  \"subject\": \"00112233445566778899aabbccddeeff\""), std::string::npos) << text;
  EXPECT_EQ(companion_profile_parse(text), center);
  EXPECT_EQ(profile_serialize(LocalProfile{"/a", std::nullopt}), "{\n  \"localConfig\": \"/a\",\n  \"envFile\": null\n}");
  EXPECT_EQ(profile_serialize(CenterProfile{"https://c", {}, {}, {}, {}, {}}), "{\n  \"endpoint\": \"https://c\"\n}");
}

TEST(CompanionProfile, FileLimitAndPrivateFileRules) {
  test::TempDir dir;
  std::string exact = R"({"localConfig":"/a"})";
  exact.append(16384 - exact.size(), ' ');
  EXPECT_TRUE(std::holds_alternative<LocalProfile>(companion_profile_load(dir.write("p.json", exact))));
  const auto big = dir.write("big.json", exact + " ");
  EXPECT_EQ(error_of([&] { companion_profile_load(big); }), big.string() + " exceeds its 16384-byte limit");
  const auto wide = dir.write("wide.json", R"({"localConfig":"/a"})", 0644);
  EXPECT_EQ(error_of([&] { companion_profile_load(wide); }), "the file is not a private regular file");
  fs::create_symlink(dir / "p.json", dir / "link.json");
  EXPECT_TRUE(std::holds_alternative<LocalProfile>(companion_profile_load(dir / "link.json")));
}

TEST(CompanionProfile, DevicesDirectoryIsTheSameThroughALink) {
  test::TempDir dir;
  const auto real = dir.write("profiles/p.json", R"({"localConfig":"/a"})");
  fs::create_symlink(dir / "profiles", dir / "alias");
  const auto devices = profile_devices_dir(real);
  EXPECT_EQ(devices, profile_devices_dir(dir / "alias" / "p.json"));
  EXPECT_EQ(devices.parent_path(), fs::canonical(dir / "profiles") / "devices");
  EXPECT_EQ(devices.filename().string().size(), 16U);
  EXPECT_FALSE(fs::exists(devices));
  EXPECT_THROW(profile_devices_dir(dir / "missing.json"), base::Error);
}

TEST(CompanionLocalProfile, DerivedFromTheCatalogSettings) {
  test::TempDir home;
  base::Environment env({{"HOME", home.path().string()}, {"FERNQUILL_CONFIG_PATH", "/etc/fq/./servers.toml"}});
  const auto first = local_profile_ensure(env);
  EXPECT_EQ(first.parent_path(), home / ".fernquill/profiles");
  EXPECT_TRUE(first.filename().string().starts_with("local-"));
  EXPECT_EQ(first.filename().string().size(), 6U + 64U + 5U);
  EXPECT_EQ(test::read_file(first), R"({"localConfig":"/etc/fq/servers.toml","envFile":null})");
  EXPECT_EQ(local_profile_ensure(env), first);

  auto with_server = env;
  with_server.set("FERNQUILL_SERVER_WEB_HOST", "web.example");
  const auto second = local_profile_ensure(with_server);
  EXPECT_NE(second, first);
  EXPECT_EQ(test::read_file(second), test::read_file(first));  // values enter only the digest

  auto unrelated = env;
  unrelated.set("FERNQUILL_TRANSPORT", "stdio");
  EXPECT_EQ(local_profile_ensure(unrelated), first);

  // A file edited by hand is used as it is.
  home.write(".fernquill/profiles/" + first.filename().string(), R"({"localConfig":"/other"})");
  EXPECT_EQ(local_profile_ensure(env), first);
  EXPECT_EQ(test::read_file(first), R"({"localConfig":"/other"})");

  EXPECT_EQ(absolute_lexically("/a//b/./c/../d"), "/a/b/c/../d");
  EXPECT_EQ(error_of([] { absolute_lexically(""); }), "cannot make an empty path absolute");
}

TEST(CompanionLocation, OneDirectoryPerProgramAndProfile) {
  test::TempDir dir;
  const auto exe_a = dir.write("bin/a", "", 0700);
  const auto exe_b = dir.write("bin/b", "", 0700);
  const auto local = dir.write("profiles/local.json", R"({"localConfig":"/a"})");
  const auto local_env = dir.write("profiles/local-env.json", R"({"localConfig":"/a","envFile":"/e"})");
  const auto connection = dir.write("profiles/c1.json", R"({"endpoint":"https://c","api_key":"k"})");
  const auto center = dir.write("profiles/c2.json", R"({"endpoint":"https://c"})");
  fs::create_symlink(dir / "profiles", dir / "alias");

  const auto location = companion_profile_locate(local, exe_a);
  const auto runtime = fs::canonical(dir / "profiles") / "runtime";
  EXPECT_EQ(location.directory.parent_path(), runtime);
  EXPECT_EQ(location.directory.filename().string().size(), 64U);
  EXPECT_TRUE(fs::is_directory(location.directory));
  EXPECT_EQ(location.endpoint, location.directory / "endpoint.json");

  EXPECT_EQ(companion_profile_locate(dir / "alias" / "local.json", exe_a).directory, location.directory);
  EXPECT_NE(companion_profile_locate(local, exe_b).directory, location.directory);
  EXPECT_NE(companion_profile_locate(local_env, exe_a).directory, location.directory);
  // Item 5 hashes only the endpoint for both center-bound shapes; the
  // profile paths differ, so only a same-path rewrite shows it.
  const auto before = companion_profile_locate(connection, exe_a).directory;
  fs::copy_file(center, connection, fs::copy_options::overwrite_existing);
  EXPECT_EQ(companion_profile_locate(connection, exe_a).directory, before);

  EXPECT_EQ(error_of([&] { companion_profile_locate(dir / "missing.json", exe_a); }),
            "locating private companion profile");
  const auto bad = dir.write("profiles/bad.json", "{}");
  EXPECT_EQ(error_of([&] { companion_profile_locate(bad, exe_a); }), kInvalid);
}

TEST(CompanionLocation, PathTextIsReadAsLossyUtf8) {
  EXPECT_EQ(path_text_lossy("/a/\xc3\xa9"), "/a/\xc3\xa9");
  EXPECT_EQ(path_text_lossy("/a/\xff"), "/a/\xEF\xBF\xBD");
  EXPECT_EQ(path_text_lossy("/\xe2\x82"), "/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fernquill::companion
