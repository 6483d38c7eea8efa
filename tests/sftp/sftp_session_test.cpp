// The session's request matching and the pipelined transfers against a
// scripted in-memory server: the test plays the server's side of the
// stream, so odd answers (short, reordered, oversized, unmatched) can be
// produced at will.

#include <deque>
#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "sftp/sftp_file.h"
#include "sftp/sftp_read_pipeline.h"
#include "sftp/sftp_session.h"
#include "sftp/sftp_write_pipeline.h"
#include "support/io_runner.h"

namespace fernquill::sftp {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using ByteChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Bytes)>;

// The client's end of an in-memory stream; the test reads what the client
// wrote (requests) and feeds what it should read (replies).
class MemoryTransport : public SftpTransport {
 public:
  explicit MemoryTransport(asio::io_context& io)
      : strand_(asio::make_strand(io)), to_client_(strand_, 4096), to_server_(strand_, 4096) {}
  asio::any_io_executor executor() override { return strand_; }
  awaitable<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    while (pending_.empty()) {
      boost::system::error_code ec;
      auto receiving = to_client_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
      Bytes bytes = co_await std::move(receiving);
      if (ec) co_return 0;
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }
  awaitable<void> write(std::span<const std::uint8_t> data) override {
    to_server_.try_send(boost::system::error_code{}, Bytes(data.begin(), data.end()));
    co_return;
  }
  void stop() override {
    to_client_.close();
    to_server_.close();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  ByteChannel to_client_;
  ByteChannel to_server_;
  std::deque<std::uint8_t> pending_;
};

// One request as the server sees it.
struct Request {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  Bytes body;  // after the id
  std::uint64_t read_offset() const {
    SftpCursor c(body);
    std::size_t at = 0, len = 0;
    std::uint64_t offset = 0;
    c.string(at, len);
    c.u64(offset);
    return offset;
  }
  std::uint32_t read_length() const {
    SftpCursor c(body);
    std::size_t at = 0, len = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    c.string(at, len);
    c.u64(offset);
    c.u32(length);
    return length;
  }
};

Bytes frame(std::uint8_t type, std::uint32_t id, const Bytes& body) {
  Bytes packet = sftp_new_packet(type);
  sftp_patch_u32(packet, 5, id);
  packet.insert(packet.end(), body.begin(), body.end());
  return sftp_finish_packet(std::move(packet));
}

Bytes status_body(std::uint32_t code, std::string_view message = "") {
  Bytes body;
  sftp_put_u32(body, code);
  sftp_put_string(body, message);
  sftp_put_string(body, "en");
  return body;
}

Bytes string_body(std::string_view text) {
  Bytes body;
  sftp_put_string(body, text);
  return body;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : transport_(std::make_shared<MemoryTransport>(runner_.io())) {
    SftpLimits limits{34000, 32768, 32768, 4};
    session_ = std::make_shared<SftpSession>(transport_, SftpClientLimits{}, limits, std::nullopt,
                                             SftpServerExtensions{true, false, false});
    session_->start();
  }
  ~SessionTest() override { session_->fail(SftpSessionError::client_dropped()); }

  // The next request the client sent.
  Request next_request() {
    while (inbox_.size() < 4 || inbox_.size() < 4 + length_of_inbox()) {
      Bytes bytes = asio::co_spawn(transport_->strand_, transport_->to_server_.async_receive(asio::use_awaitable),
                                   asio::use_future)
                        .get();
      inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
    }
    const std::size_t length = length_of_inbox();
    Request request;
    request.type = inbox_[4];
    request.id = (std::uint32_t{inbox_[5]} << 24) | (std::uint32_t{inbox_[6]} << 16) | (std::uint32_t{inbox_[7]} << 8) |
                 inbox_[8];
    request.body.assign(inbox_.begin() + 9, inbox_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    inbox_.erase(inbox_.begin(), inbox_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    return request;
  }
  void reply(const Bytes& packet) { transport_->to_client_.try_send(boost::system::error_code{}, packet); }

  template <typename T>
  std::future<T> start(awaitable<T> work) {
    return asio::co_spawn(runner_.io(), std::move(work), asio::use_future);
  }

  std::size_t length_of_inbox() const {
    if (inbox_.size() < 4) return 0;
    return (std::size_t{inbox_[0]} << 24) | (std::size_t{inbox_[1]} << 16) | (std::size_t{inbox_[2]} << 8) | inbox_[3];
  }

  test::IoRunner runner_;
  std::shared_ptr<MemoryTransport> transport_;
  std::shared_ptr<SftpSession> session_;
  std::deque<std::uint8_t> inbox_;
};

awaitable<std::unique_ptr<SftpFile>> open_file(std::shared_ptr<SftpSession> session) {
  auto opening = sftp_open(std::move(session), "/f", open_flag::read, std::nullopt);
  SftpFile file = co_await std::move(opening);
  co_return std::make_unique<SftpFile>(std::move(file));
}

awaitable<std::string> read_range(std::shared_ptr<SftpSession> session, std::uint64_t start, std::uint64_t length) {
  auto opening = sftp_open(session, "/f", open_flag::read, std::nullopt);
  SftpFile file = co_await std::move(opening);
  Bytes out;
  SftpByteVectorSink sink(out);
  auto reading = sftp_read_pipeline(file, start, length, sink);
  const std::uint64_t n = co_await std::move(reading);
  if (n != out.size()) throw std::runtime_error("count mismatch");
  co_return std::string(out.begin(), out.end());
}

TEST_F(SessionTest, RequestIdsWrapAndSkipPendingOnes) {
  session_->set_next_request_id(4294967295U);
  EXPECT_EQ(session_->next_request_id(), 4294967295U);
  EXPECT_EQ(session_->next_request_id(), 0U);
  EXPECT_EQ(session_->next_request_id(), 1U);
  // With 2 pending, the counter passes over it.
  session_->set_next_request_id(2);
  session_->send_request(sftp_finish_packet(sftp_new_packet(packet_type::stat)), SftpWaiter{});
  session_->set_next_request_id(2);
  EXPECT_EQ(session_->next_request_id(), 3U);
}

TEST_F(SessionTest, UnmatchedOrMalformedRepliesFailTheSessionAndLaterRequestsAreNotSent) {
  auto stat = start(sftp_stat(session_, "/x"));
  const Request request = next_request();
  EXPECT_EQ(request.type, packet_type::stat);
  reply(frame(packet_type::status, request.id + 16, status_body(0)));
  const std::string expected =
      "SFTP protocol violation: STATUS reply to unknown request id " + std::to_string(request.id + 16);
  try {
    stat.get();
    ADD_FAILURE() << "the pending request survived";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.message(), expected);
    EXPECT_EQ(e.sftp_kind(), SftpError::Kind::session);
  }
  // A second failure does not replace the first.
  session_->fail(SftpSessionError::transport("early eof"));
  try {
    start(sftp_lstat(session_, "/y")).get();
    ADD_FAILURE() << "a request was sent on a failed session";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.message(), "SFTP request was not sent: " + expected);
  }
}

TEST_F(SessionTest, WrongReplyTypesAreProtocolViolations) {
  struct Case {
    const char* what;
    std::function<awaitable<void>(std::shared_ptr<SftpSession>)> call;
    std::uint8_t reply_type;
    Bytes body;
    std::string expected;
  };
  // Each case runs on a session of its own.
  const std::vector<Case> cases = {
      {"STATUS 0 to LSTAT",
       [](std::shared_ptr<SftpSession> s) -> awaitable<void> {
         auto stating = sftp_lstat(s, "/x");
         co_await std::move(stating);
       },
       packet_type::status, status_body(0), "SFTP protocol violation: STATUS reply to LSTAT"},
      {"two names to REALPATH",
       [](std::shared_ptr<SftpSession> s) -> awaitable<void> {
         auto resolving = sftp_realpath(s, ".");
         co_await std::move(resolving);
       },
       packet_type::name,
       [] {
         Bytes body;
         sftp_put_u32(body, 2);
         for (const char* name : {"/a", "/b"}) {
           sftp_put_string(body, name);
           sftp_put_string(body, name);
           sftp_put_u32(body, 0);
         }
         return body;
       }(),
       "SFTP protocol violation: REALPATH returned 2 names"},
      {"HANDLE of 257 bytes", [](std::shared_ptr<SftpSession> s) -> awaitable<void> {
         auto stating = sftp_stat(s, "/x");
         co_await std::move(stating);
       },
       packet_type::handle, string_body(std::string(257, 'h')), "SFTP protocol violation: malformed packet of type 102"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<MemoryTransport>(runner_.io());
    transport_.swap(transport);
    session_->fail(SftpSessionError::client_dropped());
    session_ = std::make_shared<SftpSession>(transport_, SftpClientLimits{}, SftpLimits{34000, 32768, 32768, 4},
                                             std::nullopt, SftpServerExtensions{});
    session_->start();
    inbox_.clear();
    auto call = start(c.call(session_));
    const Request request = next_request();
    reply(frame(c.reply_type, request.id, c.body));
    try {
      call.get();
      ADD_FAILURE() << c.what;
    } catch (const SftpError& e) {
      EXPECT_EQ(e.message(), c.expected) << c.what;
    }
    EXPECT_TRUE(session_->failed()) << c.what;
  }
}

TEST_F(SessionTest, StatusFailureFailsOnlyItsRequestAndGivesTheHandleSlotBack) {
  auto opening = start(open_file(session_));
  const Request request = next_request();
  reply(frame(packet_type::status, request.id, status_body(2, "No such file")));
  try {
    opening.get();
    ADD_FAILURE() << "OPEN succeeded";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.message(), "SFTP status 2 (NoSuchFile): No such file");
  }
  EXPECT_FALSE(session_->failed());
  EXPECT_EQ(session_->handle_slots().available(), 4U);
}

TEST_F(SessionTest, FileSyncNeedsTheExtensionAndSendsNothingWithout) {
  auto opening = start(open_file(session_));
  const Request open = next_request();
  reply(frame(packet_type::handle, open.id, string_body("h")));
  std::unique_ptr<SftpFile> file = opening.get();
  auto syncing = [](SftpFile& f) -> awaitable<int> {
    auto s = sftp_fsync(f);
    co_await std::move(s);
    co_return 0;
  };
  try {
    start(syncing(*file)).get();
    ADD_FAILURE() << "fsync went out";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.message(), "SFTP server does not advertise fsync@openssh.com");
  }
  // Dropping the open file sends exactly one CLOSE; the handle slot returns
  // with its answer.
  file.reset();
  const Request close = next_request();
  EXPECT_EQ(close.type, packet_type::close);
  EXPECT_EQ(close.body, string_body("h"));
  EXPECT_EQ(session_->handle_slots().available(), 3U);
  reply(frame(packet_type::status, close.id, status_body(0)));
  for (int i = 0; i < 200 && session_->handle_slots().available() != 4U; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(session_->handle_slots().available(), 4U);
}

TEST_F(SessionTest, ShortReadsAreAskedAgainAndShrinkLaterRequests) {
  // A whole number of the server's 16 KiB answers: every request after the
  // shrink, follow-ups included, asks for at most 16 KiB.
  const std::string content = [] {
    std::string s(18 * 16384, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
  }();
  auto reading = start(read_range(session_, 0, ~0ULL));
  const Request open = next_request();
  reply(frame(packet_type::handle, open.id, string_body("h")));
  std::vector<std::uint32_t> lengths;
  for (;;) {
    if (reading.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
    const Request request = next_request();
    if (request.type == packet_type::close) {
      reply(frame(packet_type::status, request.id, status_body(0)));
      break;
    }
    ASSERT_EQ(request.type, packet_type::read);
    lengths.push_back(request.read_length());
    const std::uint64_t offset = request.read_offset();
    if (offset >= content.size()) {
      reply(frame(packet_type::status, request.id, status_body(1)));
      continue;
    }
    const std::size_t n = std::min<std::size_t>({request.read_length(), 16384, content.size() - offset});
    reply(frame(packet_type::data, request.id, string_body(std::string_view(content).substr(offset, n))));
  }
  EXPECT_EQ(reading.get(), content);
  EXPECT_EQ(lengths.front(), 32768U);
  EXPECT_EQ(lengths.back(), 16384U);
  EXPECT_FALSE(session_->failed());
}

TEST_F(SessionTest, ReversedRepliesAreDeliveredInFileOrderAndOversizedDataFailsTheSession) {
  const std::string content(4 * 32768, 'x');
  auto reading = start(read_range(session_, 0, content.size()));
  const Request open = next_request();
  reply(frame(packet_type::handle, open.id, string_body("h")));
  std::vector<Request> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(next_request());
  for (auto it = reads.rbegin(); it != reads.rend(); ++it) {
    std::string part(32768, static_cast<char>('a' + (it->read_offset() / 32768)));
    reply(frame(packet_type::data, it->id, string_body(part)));
  }
  const Request close = next_request();
  reply(frame(packet_type::status, close.id, status_body(0)));
  EXPECT_EQ(reading.get(),
            std::string(32768, 'a') + std::string(32768, 'b') + std::string(32768, 'c') + std::string(32768, 'd'));

  auto second = start(read_range(session_, 0, 100));
  const Request open2 = next_request();
  reply(frame(packet_type::handle, open2.id, string_body("h")));
  const Request read = next_request();
  EXPECT_EQ(read.read_length(), 100U);
  reply(frame(packet_type::data, read.id, string_body(std::string(101, 'y'))));
  try {
    second.get();
    ADD_FAILURE() << "an oversized answer was accepted";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.message(), "SFTP protocol violation: READ of 100 bytes returned 101");
  }
  EXPECT_TRUE(session_->failed());
}

awaitable<std::uint64_t> write_range(std::shared_ptr<SftpSession> session, std::string content) {
  auto opening = sftp_open(session, "/f", open_flag::write, std::nullopt);
  SftpFile file = co_await std::move(opening);
  SftpBytesSource source(sftp_bytes(content));
  auto writing = sftp_file_write_from(file, 0, source);
  co_return co_await std::move(writing);
}

TEST_F(SessionTest, WriteFailureReportsOnlyTheAcknowledgedRun) {
  const std::string content(3 * 32768, 'w');
  auto writing = start(write_range(session_, content));
  const Request open = next_request();
  reply(frame(packet_type::handle, open.id, string_body("h")));
  std::vector<Request> writes;
  for (int i = 0; i < 3; ++i) writes.push_back(next_request());
  for (const auto& w : writes) EXPECT_EQ(w.type, packet_type::write);
  // The third is acknowledged first, then the first; the second is refused.
  reply(frame(packet_type::status, writes[2].id, status_body(0)));
  reply(frame(packet_type::status, writes[0].id, status_body(0)));
  reply(frame(packet_type::status, writes[1].id, status_body(4, "Failure")));
  try {
    writing.get();
    ADD_FAILURE() << "the write succeeded";
  } catch (const SftpWriteFailure& failure) {
    EXPECT_EQ(failure.acknowledged(), 32768U);
    EXPECT_EQ(failure.error().message(), "SFTP status 4 (Failure): Failure");
  }
  EXPECT_FALSE(session_->failed());
}

}  // namespace
}  // namespace fernquill::sftp
