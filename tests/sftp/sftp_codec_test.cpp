// Packet building and decoding on crafted byte strings, malformed ones
// included, and the limits a session derives from what the server reports.

#include <gtest/gtest.h>

#include "sftp/sftp_packet.h"
#include "sftp/sftp_reply.h"

namespace fernquill::sftp {
namespace {

// Builds byte strings in wire order.
struct Wire {
  Bytes bytes;
  Wire& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Wire& u32(std::uint32_t v) {
    sftp_put_u32(bytes, v);
    return *this;
  }
  Wire& u64(std::uint64_t v) {
    sftp_put_u64(bytes, v);
    return *this;
  }
  Wire& str(std::string_view s) {
    sftp_put_string(bytes, s);
    return *this;
  }
  Wire& raw(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  std::shared_ptr<const Bytes> shared() const { return std::make_shared<const Bytes>(bytes); }
};

std::string violation(const Wire& wire) {
  auto decoded = sftp_decode_reply(wire.shared());
  const auto* text = std::get_if<std::string>(&decoded);
  return text != nullptr ? *text : "<decoded>";
}

TEST(SftpPacketTest, BuildersLayOutTheWireFormat) {
  Bytes packet = sftp_new_packet(packet_type::open);
  EXPECT_EQ(packet.size(), 9U);
  EXPECT_GE(packet.capacity(), 64U);
  sftp_put_string(packet, "/tmp/x");
  sftp_put_u32(packet, open_flag::write | open_flag::create);
  sftp_put_attrs(packet, 0100644);
  packet = sftp_finish_packet(std::move(packet));
  const Bytes expected =
      Wire{}.u32(27).u8(3).u32(0).str("/tmp/x").u32(0x0A).u32(4).u32(0644).bytes;
  EXPECT_EQ(packet, expected);

  Bytes no_attrs = sftp_new_packet(packet_type::mkdir);
  sftp_put_attrs(no_attrs, std::nullopt);
  EXPECT_EQ(sftp_finish_packet(std::move(no_attrs)), Wire{}.u32(9).u8(14).u32(0).u32(0).bytes);

  const std::string long_name(100, 'x');
  const Bytes extended = sftp_finish_packet(sftp_new_extended_packet(long_name));
  EXPECT_EQ(extended, Wire{}.u32(109).u8(200).u32(0).str(long_name).bytes);

  Bytes write;
  sftp_begin_write_packet(write, sftp_bytes("hh"), 1000);
  EXPECT_EQ(write, Wire{}.u32(0).u8(6).u32(0).str("hh").u64(1000).u32(0).bytes);
  EXPECT_EQ(write.size(), 25U + 2U);

  EXPECT_EQ(sftp_read_packet(sftp_bytes("h"), 7, 65536), Wire{}.u32(22).u8(5).u32(0).str("h").u64(7).u32(65536).bytes);
  EXPECT_THROW(sftp_finish_packet(Bytes{1, 2, 3}), std::logic_error);
}

TEST(SftpDecodeTest, RepliesDecodeIntoTheirVariants) {
  auto status = sftp_decode_reply(Wire{}.u8(101).u32(17).u32(2).str("No such file").str("en").shared());
  const auto& decoded = std::get<DecodedReply>(status);
  EXPECT_EQ(decoded.id, 17U);
  EXPECT_EQ(std::get<reply::Status>(decoded.reply).code, 2U);
  EXPECT_EQ(std::get<reply::Status>(decoded.reply).message, "No such file");

  // Only the code: the message is empty.
  auto bare = sftp_decode_reply(Wire{}.u8(101).u32(1).u32(0).shared());
  EXPECT_EQ(std::get<reply::Status>(std::get<DecodedReply>(bare).reply).message, "");

  auto data = sftp_decode_reply(Wire{}.u8(103).u32(5).str("payload").shared());
  EXPECT_EQ(std::get<reply::Data>(std::get<DecodedReply>(data).reply).data.text(), "payload");

  auto handle = sftp_decode_reply(Wire{}.u8(102).u32(5).str(std::string(256, 'h')).shared());
  EXPECT_EQ(std::get<reply::Handle>(std::get<DecodedReply>(handle).reply).handle.size(), 256U);

  auto extended = sftp_decode_reply(Wire{}.u8(201).u32(0).raw("anything").shared());
  EXPECT_EQ(std::get<reply::ExtendedReply>(std::get<DecodedReply>(extended).reply).body.text(), "anything");

  auto name = sftp_decode_reply(Wire{}
                                    .u8(104)
                                    .u32(9)
                                    .u32(2)
                                    .str("a\xff")
                                    .str("long a")
                                    .u32(1 | 4)
                                    .u64(42)
                                    .u32(0100600)
                                    .str("b")
                                    .str("long b")
                                    .u32(0)
                                    .shared());
  const auto& entries = std::get<reply::Name>(std::get<DecodedReply>(name).reply).entries;
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].filename, (Bytes{'a', 0xff}));
  EXPECT_EQ(entries[0].attrs.size, 42U);
  EXPECT_EQ(entries[0].attrs.permissions, 0100600U);
  EXPECT_FALSE(entries[1].attrs.size);
}

TEST(SftpDecodeTest, MalformedRepliesAreProtocolViolations) {
  struct Case {
    const char* what;
    Wire wire;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", Wire{}, "packet is shorter than its header"},
      {"four bytes", Wire{}.u8(101).u8(0).u8(0).u8(0), "packet is shorter than its header"},
      {"unknown type", Wire{}.u8(7).u32(1), "unexpected packet type 7"},
      {"type 106", Wire{}.u8(106).u32(1), "unexpected packet type 106"},
      {"handle of 257 bytes", Wire{}.u8(102).u32(1).str(std::string(257, 'h')), "malformed packet of type 102"},
      {"status without code", Wire{}.u8(101).u32(1).u8(0), "malformed packet of type 101"},
      {"status message too long", Wire{}.u8(101).u32(1).u32(4).u32(100).raw("short"), "malformed packet of type 101"},
      {"data length beyond the packet", Wire{}.u8(103).u32(1).u32(0xFFFFFFF0).raw("x"), "malformed packet of type 103"},
      {"name count beyond remaining / 12", Wire{}.u8(104).u32(1).u32(2).str("a").str("b").u32(0),
       "malformed packet of type 104"},
      {"name count of 4 billion", Wire{}.u8(104).u32(1).u32(0xFFFFFFFF), "malformed packet of type 104"},
      {"attrs with flag 0x10", Wire{}.u8(105).u32(1).u32(0x10), "malformed packet of type 105"},
      {"attrs cut inside size", Wire{}.u8(105).u32(1).u32(1).u32(0), "malformed packet of type 105"},
      {"attrs extended count too large", Wire{}.u8(105).u32(1).u32(0x80000000U).u32(3).str("t").str("d"),
       "malformed packet of type 105"},
  };
  for (const auto& c : cases) EXPECT_EQ(violation(c.wire), c.expected) << c.what;
}

TEST(SftpDecodeTest, AttributesReadOnlyTheirFlaggedFieldsAndDropExtendedPairs) {
  auto all = sftp_decode_reply(
      Wire{}.u8(105).u32(3).u32(1 | 2 | 4 | 8).u64(5).u32(10).u32(20).u32(0100755).u32(111).u32(222).shared());
  SftpAttrs expected{5, 10, 20, 0100755, 111, 222};
  EXPECT_EQ(std::get<reply::Attrs>(std::get<DecodedReply>(all).reply).attrs, expected);

  auto only_extended =
      sftp_decode_reply(Wire{}.u8(105).u32(3).u32(0x80000000U).u32(2).str("t1").str("d1").str("t2").str("d2").shared());
  EXPECT_EQ(std::get<reply::Attrs>(std::get<DecodedReply>(only_extended).reply).attrs, SftpAttrs{});
}

std::string version_error(const Wire& wire) {
  auto decoded = sftp_decode_version(wire.bytes);
  const auto* error = std::get_if<SharedSessionError>(&decoded);
  return error != nullptr ? (*error)->message() : "<decoded>";
}

TEST(SftpDecodeTest, VersionPacketNegotiatesVersionThreeAndItsExtensions) {
  EXPECT_EQ(version_error(Wire{}), "SFTP protocol violation: malformed VERSION packet");
  EXPECT_EQ(version_error(Wire{}.u8(101).u32(3)), "SFTP protocol violation: expected VERSION, received packet type 101");
  EXPECT_EQ(version_error(Wire{}.u8(2).u8(0)), "SFTP protocol violation: malformed VERSION packet");
  EXPECT_EQ(version_error(Wire{}.u8(2).u32(6)),
            "SFTP server negotiated protocol version 6; only version 3 is supported");
  EXPECT_EQ(version_error(Wire{}.u8(2).u32(3).str("fsync@openssh.com")),
            "SFTP protocol violation: malformed VERSION packet");

  auto decoded = sftp_decode_version(Wire{}
                                         .u8(2)
                                         .u32(3)
                                         .str("posix-rename@openssh.com")
                                         .str("1")
                                         .str("fsync@openssh.com")
                                         .str("2")
                                         .str("limits@openssh.com")
                                         .str("1")
                                         .str("limits@openssh.com")
                                         .str("0")
                                         .str("\xff\xfe")
                                         .str("1")
                                         .str("other@example.com")
                                         .str("1")
                                         .bytes);
  const auto& extensions = std::get<SftpServerExtensions>(decoded);
  EXPECT_TRUE(extensions.posix_rename);
  EXPECT_FALSE(extensions.fsync);   // data other than "1"
  EXPECT_FALSE(extensions.limits);  // the later pair wins
}

TEST(SftpDecodeTest, LimitsReplyNeedsFourValues) {
  Wire body = Wire{}.u64(262144).u64(261120).u64(261120);
  auto short_body = sftp_decode_limits_reply(Wire{body}.raw(std::string(7, '\0')).bytes, "limits@openssh.com");
  EXPECT_EQ(std::get<std::string>(short_body), "malformed limits@openssh.com reply");
  auto longer = sftp_decode_limits_reply(Wire{body}.u64(1019).u64(99).bytes, "limits@openssh.com");
  const auto& limits = std::get<SftpServerLimits>(longer);
  EXPECT_EQ(limits.max_packet_len, 262144U);
  EXPECT_EQ(limits.max_write_len, 261120U);
  EXPECT_EQ(limits.max_open_handles, 1019U);
}

TEST(SftpLimitsTest, NegotiationFollowsTheSmallerSide) {
  const SftpClientLimits client;
  auto none = std::get<SftpLimits>(sftp_negotiate_limits(client, std::nullopt));
  EXPECT_EQ(none.max_packet_len, 34000U);
  EXPECT_EQ(none.read_len, 32768U);
  EXPECT_EQ(none.write_len, 32768U);
  EXPECT_EQ(none.max_open_handles, 64U);

  auto openssh = std::get<SftpLimits>(sftp_negotiate_limits(client, SftpServerLimits{262144, 261120, 261120, 0}));
  EXPECT_EQ(openssh.max_packet_len, 262144U);
  EXPECT_EQ(openssh.read_len, 65536U);
  EXPECT_EQ(openssh.write_len, 65536U);
  EXPECT_EQ(openssh.max_open_handles, 64U);

  auto zero_packet = std::get<SftpLimits>(sftp_negotiate_limits(client, SftpServerLimits{0, 0, 0, 10}));
  EXPECT_EQ(zero_packet.max_packet_len, 34000U);
  EXPECT_EQ(zero_packet.max_open_handles, 10U);

  auto huge = std::get<SftpLimits>(
      sftp_negotiate_limits(client, SftpServerLimits{~0ULL, ~0ULL, ~0ULL, ~0ULL}));
  EXPECT_EQ(huge.max_packet_len, 4294967295U);
  EXPECT_EQ(huge.write_len, 65536U);

  auto small = std::get<SftpLimits>(sftp_negotiate_limits(client, SftpServerLimits{1281, 0, 0, 0}));
  EXPECT_EQ(small.write_len, 1000U);

  for (std::uint64_t packet : {281ULL, 200ULL}) {
    auto refused = sftp_negotiate_limits(client, SftpServerLimits{packet, 0, 0, 0});
    EXPECT_EQ(std::get<std::string>(refused),
              "server limits leave no room for file data (max packet " + std::to_string(packet) + ")");
  }
}

TEST(SftpErrorTest, SentencesNameTheStatusKind) {
  EXPECT_EQ(SftpError::status(2, "No such file").message(), "SFTP status 2 (NoSuchFile): No such file");
  EXPECT_EQ(SftpError::status(42, "odd \xff").message(), "SFTP status 42 (Other(42)): odd \xEF\xBF\xBD");
  EXPECT_EQ(SftpError::not_advertised("fsync@openssh.com").message(),
            "SFTP server does not advertise fsync@openssh.com");
  EXPECT_EQ(SftpError::not_sent(SftpSessionError::client_dropped()).message(),
            "SFTP request was not sent: SFTP client was dropped");
  EXPECT_EQ(SftpError::session(SftpSessionError::transport("early eof")).message(), "SFTP transport failed: early eof");
}

}  // namespace
}  // namespace fernquill::sftp
