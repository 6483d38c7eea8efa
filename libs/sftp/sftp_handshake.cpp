#include "sftp/sftp_handshake.h"

#include <array>

#include <fmt/format.h>

#include "sftp/sftp_frame_reader.h"

namespace fernquill::sftp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLimitsExtension = "limits@openssh.com";

asio::awaitable<void> write_all(SftpTransport& transport, ByteView bytes) {
  try {
    auto writing = transport.write(bytes);
    co_await std::move(writing);
  } catch (const base::Error& e) {
    throw SftpError::session(SftpSessionError::transport(e.message()));
  } catch (const std::exception& e) {
    throw SftpError::session(SftpSessionError::transport(e.what()));
  }
}

}  // namespace

void sftp_check_client_limits(const SftpClientLimits& client) {
  if (client.max_packet_len < 34000) {
    throw SftpError::invalid_request("max_packet_len is below the 34000 bytes every SFTP peer must accept");
  }
  if (client.max_request_data == 0 || client.default_request_data == 0 || client.max_bytes_in_flight == 0 ||
      client.max_requests_in_flight == 0 || client.max_open_handles == 0) {
    throw SftpError::invalid_request("every limit must be at least 1");
  }
}

asio::awaitable<std::shared_ptr<SftpSession>> sftp_session_start(std::shared_ptr<SftpTransport> transport,
                                                                 SftpClientLimits client) {
  sftp_check_client_limits(client);
  static constexpr std::array<std::uint8_t, 9> init = {0, 0, 0, 5, packet_type::init, 0, 0, 0, 3};
  auto writing_init = write_all(*transport, init);
  co_await std::move(writing_init);

  SftpFrameReader reader(*transport, 4096);
  auto reading_version = reader.next(client.max_packet_len);
  const std::shared_ptr<const Bytes> version = co_await std::move(reading_version);
  auto decoded = sftp_decode_version(*version);
  if (auto* error = std::get_if<SharedSessionError>(&decoded)) throw SftpError::session(*error);
  const SftpServerExtensions extensions = std::get<SftpServerExtensions>(decoded);

  std::optional<SftpServerLimits> server_limits;
  if (extensions.limits) {
    const Bytes request = sftp_finish_packet(sftp_new_extended_packet(kLimitsExtension));
    auto writing_request = write_all(*transport, request);
    co_await std::move(writing_request);
    auto reading_reply = reader.next(client.max_packet_len);
    std::shared_ptr<const Bytes> packet = co_await std::move(reading_reply);
    auto reply = sftp_decode_reply(std::move(packet));
    if (auto* text = std::get_if<std::string>(&reply)) {
      throw SftpError::session(SftpSessionError::protocol_violation(std::move(*text)));
    }
    const DecodedReply& answer = std::get<DecodedReply>(reply);
    if (answer.id == 0 && std::holds_alternative<reply::ExtendedReply>(answer.reply)) {
      auto limits = sftp_decode_limits_reply(std::get<reply::ExtendedReply>(answer.reply).body.view(), kLimitsExtension);
      if (auto* text = std::get_if<std::string>(&limits)) {
        throw SftpError::session(SftpSessionError::protocol_violation(std::move(*text)));
      }
      server_limits = std::get<SftpServerLimits>(limits);
    } else if (!(answer.id == 0 && std::holds_alternative<reply::Status>(answer.reply))) {
      throw SftpError::session(SftpSessionError::protocol_violation(fmt::format(
          "{} reply with id {} to the {} request", sftp_reply_name(answer.reply), answer.id, kLimitsExtension)));
    }
  }

  auto negotiated = sftp_negotiate_limits(client, server_limits);
  if (auto* text = std::get_if<std::string>(&negotiated)) {
    throw SftpError::session(SftpSessionError::protocol_violation(std::move(*text)));
  }
  auto session = std::make_shared<SftpSession>(std::move(transport), client, std::get<SftpLimits>(negotiated),
                                               server_limits, extensions);
  session->start();
  co_return session;
}

}  // namespace fernquill::sftp
