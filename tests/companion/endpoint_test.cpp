#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/uuid.h"
#include "companion/ipc/endpoint.h"
#include "companion/ipc/uuid.h"
#include "support/temp_dir.h"

namespace fernquill::companion {
namespace {

const std::string kToken(64, 'a');

std::string document(const std::string& members) {
  return R"({"schema":"fernquill-local-ipc-v1","port":4100,"token":")" + kToken + R"(","pid":77)" + members + "}";
}

std::string read_error(const std::string& text, unsigned mode = 0600) {
  test::TempDir dir;
  const auto path = dir.write("endpoint.json", text, mode);
  try {
    companion_endpoint_read(path);
  } catch (const base::Error& error) {
    return error.message();
  }
  return "";
}

TEST(CompanionEndpoint, WrittenFormIsCompactInMemberOrderAndReadsBack) {
  Endpoint endpoint;
  endpoint.port = 4100;
  endpoint.token = companion_endpoint_token_new();
  endpoint.pid = 77;
  endpoint.instance_id = base::random_uuid_v4();
  const std::string text = companion_endpoint_serialize(endpoint);
  EXPECT_EQ(text, R"({"schema":"fernquill-local-ipc-v1","port":4100,"token":")" + endpoint.token +
                      R"(","pid":77,"device_root":null,"instance_id":")" + endpoint.instance_id + R"("})");
  test::TempDir dir;
  EXPECT_EQ(companion_endpoint_read(dir.write("endpoint.json", text)), endpoint);

  endpoint.device_root = "/home/u/.fernquill/devices/0123456789abcdef";
  EXPECT_EQ(companion_endpoint_read(dir.write("e2.json", companion_endpoint_serialize(endpoint))), endpoint);
}

TEST(CompanionEndpoint, FreshTokensAreSixtyFourLowerCaseDigitsAndDiffer) {
  const auto a = companion_endpoint_token_new();
  const auto b = companion_endpoint_token_new();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 64U);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a[12], '4');  // version digit of the first UUID
  EXPECT_EQ(a[44], '4');  // and of the second
}

TEST(CompanionEndpoint, ReaderAcceptsAndRefusesByTheDocumentRules) {
  const std::string doc_error = "invalid local companion endpoint document";
  const std::string check_error = "invalid local companion endpoint";
  const std::string upper(64, 'F');
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {document(""), ""},
      {document(R"(,"device_root":null)"), ""},
      {document(R"(,"instance_id":"{0F6B0E56-2D6B-4C1B-9E1A-1F2E3D4C5B6A}")"), ""},
      {document(R"(,"instance_id":"urn:uuid:0f6b0e56-2d6b-4c1b-9e1a-1f2e3d4c5b6a")"), ""},
      {document(R"(,"instance_id":"0f6b0e562d6b4c1b9e1a1f2e3d4c5b6a")"), ""},
      {document(R"(,"extra":[1,2])"), ""},
      {R"({"schema":"fernquill-local-ipc-v1","port":1,"token":")" + upper + R"(","pid":1})", ""},
      {document(R"(,"instance_id":"banana")"), check_error},
      {document(R"(,"instance_id":5)"), doc_error},
      {R"({"schema":"fernquill-local-ipc-v2","port":1,"token":")" + kToken + R"(","pid":1})", check_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":0,"token":")" + kToken + R"(","pid":1})", check_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":1,"token":")" + kToken + R"(","pid":0})", check_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":70000,"token":")" + kToken + R"(","pid":1})", doc_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":-1,"token":")" + kToken + R"(","pid":1})", doc_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":1,"token":")" + std::string(63, 'a') + R"(","pid":1})", check_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":1,"token":")" + std::string(65, 'a') + R"(","pid":1})", check_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":1,"token":")" + std::string(63, 'a') + R"(g","pid":1})", check_error},
      {R"({"schema":"fernquill-local-ipc-v1","port":1,"pid":1})", doc_error},
      {document(R"(,"token":"x")"), doc_error},
      {document("") + " x", doc_error},
      {"[1]", doc_error},
      {"", doc_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
}

TEST(CompanionEndpoint, SizeLimitAndPrivateFileRules) {
  std::string exact = document("");
  exact.append(4096 - exact.size(), ' ');
  EXPECT_EQ(read_error(exact), "");
  EXPECT_EQ(read_error(exact + " "), "local companion endpoint exceeds its size limit");
  EXPECT_EQ(read_error(document(""), 0640), "the file is not a private regular file");

  test::TempDir dir;
  try {
    companion_endpoint_read(dir / "endpoint.json");
    FAIL() << "a missing document was read";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.kind(), base::ErrorKind::not_found);
  }
}

TEST(CompanionUuid, TextForms) {
  EXPECT_TRUE(uuid_text_valid(base::random_uuid_v4()));
  EXPECT_TRUE(uuid_text_valid(base::random_uuid_v4_simple()));
  EXPECT_TRUE(uuid_text_valid("URN:UUID:0f6b0e56-2d6b-4c1b-9e1a-1f2e3d4c5b6a"));
  EXPECT_FALSE(uuid_text_valid("0f6b0e56-2d6b-4c1b-9e1a-1f2e3d4c5b6"));
  EXPECT_FALSE(uuid_text_valid("{0f6b0e56-2d6b-4c1b-9e1a-1f2e3d4c5b6a"));
  EXPECT_FALSE(uuid_text_valid("0f6b0e56a2d6b-4c1b-9e1a-1f2e3d4c5b6a"));
}

}  // namespace
}  // namespace fernquill::companion
