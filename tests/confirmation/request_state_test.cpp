#include "confirmation/request_state.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"

namespace fernquill::confirmation {
namespace {

using namespace std::chrono_literals;

const std::vector<std::uint8_t> key(32, 0x11);
const std::vector<std::uint8_t> binding{1, 2, 3};
const base::Clock::wall_time t0{std::chrono::seconds{1'800'000'000}};

std::optional<RequestStateError::Reason> open_failure(std::string_view sealed,
                                                      const std::vector<std::uint8_t>& b = binding,
                                                      base::Clock::wall_time now = t0) {
  try {
    request_state_open(key, b, sealed, now);
  } catch (const RequestStateError& e) {
    return e.reason();
  }
  return std::nullopt;
}

TEST(Base64Url, RoundTripsAndRefusesNonCanonicalText) {
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd"}) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::string back;
    ASSERT_TRUE(base64url_decode(base64url_encode(bytes), back));
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
  std::string out;
  EXPECT_FALSE(base64url_decode("Zg==", out));
  EXPECT_FALSE(base64url_decode("Z", out));
  EXPECT_FALSE(base64url_decode("Zh", out)) << "non-zero trailing bits";
  EXPECT_FALSE(base64url_decode("a+b/", out));
}

TEST(RequestState, OpensOnlyWithItsKeyBindingAndBeforeExpiry) {
  const auto sealed = request_state_seal(key, binding, R"({"a":1})", 600s, t0);
  EXPECT_EQ(sealed.substr(0, 4), "rs1.");
  EXPECT_EQ(request_state_open(key, binding, sealed, t0 + 600s), R"({"a":1})");

  EXPECT_EQ(open_failure(sealed, binding, t0 + 601s), RequestStateError::Reason::expired);
  EXPECT_EQ(open_failure(sealed, {1, 2, 4}), RequestStateError::Reason::invalid);
  const std::vector<std::uint8_t> other_key(32, 0x12);
  EXPECT_THROW(request_state_open(other_key, binding, sealed, t0), RequestStateError);

  // No expiry.
  const auto forever = request_state_seal(key, binding, "x", 0s, t0);
  EXPECT_EQ(request_state_open(key, binding, forever, t0 + 10000h), "x");
}

TEST(RequestState, MalformedTextsAreInvalid) {
  const auto sealed = request_state_seal(key, binding, "body", 600s, t0);
  const auto dot1 = sealed.find('.');
  const auto dot2 = sealed.find('.', dot1 + 1);
  std::string flipped = sealed;
  flipped[dot1 + 3] = flipped[dot1 + 3] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "",
      "rs1",
      "rs1.." ,
      "rs2" + sealed.substr(3),
      sealed + ".x",
      sealed.substr(0, dot2),
      sealed.substr(0, dot2 + 1) + sealed.substr(dot2 + 2),
      flipped,
      sealed.substr(0, dot1 + 1) + "!" + sealed.substr(dot1 + 2),
  };
  for (const auto& text : cases) EXPECT_EQ(open_failure(text), RequestStateError::Reason::invalid) << text;
  EXPECT_FALSE(open_failure(request_state_seal(key, binding, "", 0s, t0))) << "an empty body is fine";
}

}  // namespace
}  // namespace fernquill::confirmation
