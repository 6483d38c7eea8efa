#include "sftp/sftp_read_pipeline.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace fernquill::sftp {

namespace asio = boost::asio;

asio::awaitable<void> SftpByteVectorSink::write(ByteView bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  co_return;
}

namespace {

struct Segment {
  SftpSlice bytes;
  SlotSemaphore::Permit permit;
};

struct Entry {
  enum class State { waiting, complete, eof, failed };
  std::uint64_t seq = 0;
  std::uint64_t offset = 0;
  std::uint32_t remaining = 0;
  std::vector<Segment> segments;
  State state = State::waiting;
  std::optional<SftpError> error;
  SlotSemaphore::Permit permit;  // budget of the bytes still outstanding
};

class ReadPipeline {
 public:
  ReadPipeline(SftpFile& file, std::uint64_t start, std::uint64_t length, SftpReadSink& sink,
               const asio::any_io_executor& executor)
      : file_(file),
        session_(file.session()),
        sink_(sink),
        read_chunk_(session_.limits().read_len),
        next_offset_(start),
        end_(length > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                      : start + length),
        replies_(executor, 512) {}

  asio::awaitable<std::uint64_t> run() {
    for (;;) {
      // Deliver what the front holds, in order.
      while (!queue_.empty()) {
        Entry& front = queue_.front();
        for (Segment& segment : front.segments) {
          auto writing = sink_.write(segment.bytes.view());
          co_await std::move(writing);
          delivered_ += segment.bytes.size();
          segment.permit.release();
        }
        front.segments.clear();
        if (front.state == Entry::State::waiting) break;
        if (front.state == Entry::State::eof) co_return delivered_;
        if (front.state == Entry::State::failed) throw std::move(*front.error);
        queue_.pop_front();
        ++retired_;
      }
      const std::uint32_t length =
          eof_seen_ ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(read_chunk_, end_ - next_offset_));
      if (length == 0 && queue_.empty()) co_return delivered_;

      // Replies first, then a new request if the budgets allow it now.
      if (!queue_.empty()) {
        if (auto message = replies_.try_receive()) {
          auto applying = apply(std::move(*message));
          co_await std::move(applying);
          continue;
        }
      }
      if (length != 0 && try_issue(length)) continue;
      if (!queue_.empty()) {
        auto receiving = replies_.receive();
        SftpReplyMessage message = co_await std::move(receiving);
        auto applying = apply(std::move(message));
        co_await std::move(applying);
        continue;
      }
      // Nothing in flight: wait for the budget.
      auto issuing = issue_with_budget(length);
      co_await std::move(issuing);
    }
  }

 private:
  SlotSemaphore::Permit take_spare(std::uint32_t length) {
    if (spare_ && spare_.count() == length) return std::move(spare_);
    spare_.release();
    return {};
  }

  bool try_issue(std::uint32_t length) {
    SlotSemaphore::Permit bytes = take_spare(length);
    if (!bytes) {
      auto got = session_.byte_budget().try_acquire(length);
      if (!got) return false;
      bytes = std::move(*got);
    }
    auto slot = session_.request_slots().try_acquire(1);
    if (!slot) {
      spare_ = std::move(bytes);
      return false;
    }
    issue_new(length, std::move(bytes), std::move(*slot));
    return true;
  }

  asio::awaitable<void> issue_with_budget(std::uint32_t length) {
    SlotSemaphore::Permit bytes = take_spare(length);
    if (!bytes) {
      auto acquiring = session_.acquire_bytes(length);
      bytes = co_await std::move(acquiring);
    }
    auto acquiring_slot = session_.acquire_request_slot();
    SlotSemaphore::Permit slot = co_await std::move(acquiring_slot);
    issue_new(length, std::move(bytes), std::move(slot));
  }

  void issue_new(std::uint32_t length, SlotSemaphore::Permit bytes, SlotSemaphore::Permit slot) {
    Entry entry;
    entry.seq = retired_ + queue_.size();
    entry.offset = next_offset_;
    entry.remaining = length;
    entry.permit = std::move(bytes);
    send_read(entry.seq, entry.offset, length, std::move(slot));
    queue_.push_back(std::move(entry));
    next_offset_ += length;
  }

  void send_read(std::uint64_t seq, std::uint64_t offset, std::uint32_t length, SlotSemaphore::Permit slot) {
    SftpWaiter waiter;
    waiter.channel = replies_.channel();
    waiter.seq = seq;
    waiter.request_slot = std::move(slot);
    session_.send_request(sftp_read_packet(file_.handle(), offset, length), std::move(waiter));
  }

  asio::awaitable<void> apply(SftpReplyMessage message) {
    if (message.error) throw std::move(*message.error);
    if (message.seq < retired_ || message.seq - retired_ >= queue_.size()) {
      throw SftpError::invalid_request("a READ reply does not belong to this transfer");
    }
    Entry& entry = queue_[static_cast<std::size_t>(message.seq - retired_)];
    SftpReply& reply = *message.reply;
    if (auto* data = std::get_if<reply::Data>(&reply)) {
      const std::size_t n = data->data.size();
      if (n == 0 || n > entry.remaining) {
        const SharedSessionError error = session_.fail(SftpSessionError::protocol_violation(
            fmt::format("READ of {} bytes returned {}", entry.remaining, n)));
        throw SftpError::session(error);
      }
      const auto got = static_cast<std::uint32_t>(n);
      entry.offset += got;
      entry.remaining -= got;
      if (entry.remaining == 0) {
        entry.segments.push_back(Segment{std::move(data->data), std::move(entry.permit)});
        entry.state = Entry::State::complete;
        co_return;
      }
      // A short answer: ask again for the rest, and ask less from now on.
      entry.segments.push_back(Segment{std::move(data->data), entry.permit.split(got)});
      read_chunk_ = std::min(read_chunk_, std::max<std::uint32_t>(got, 512));
      const std::uint64_t seq = entry.seq;
      const std::uint64_t offset = entry.offset;
      const std::uint32_t remaining = entry.remaining;
      auto acquiring = session_.acquire_request_slot();
      SlotSemaphore::Permit slot = co_await std::move(acquiring);
      send_read(seq, offset, remaining, std::move(slot));
      co_return;
    }
    if (auto* status = std::get_if<reply::Status>(&reply); status != nullptr && status->code == 1) {
      entry.state = Entry::State::eof;
      entry.permit.release();
      eof_seen_ = true;
      co_return;
    }
    entry.error = session_.unexpected_reply_error("READ", reply);
    entry.state = Entry::State::failed;
    entry.permit.release();
  }

  SftpFile& file_;
  SftpSession& session_;
  SftpReadSink& sink_;
  std::uint32_t read_chunk_;
  std::uint64_t next_offset_;
  std::uint64_t end_;
  bool eof_seen_ = false;
  std::deque<Entry> queue_;
  std::uint64_t retired_ = 0;
  SlotSemaphore::Permit spare_;
  std::uint64_t delivered_ = 0;
  SftpReplyQueue replies_;
};

}  // namespace

asio::awaitable<std::uint64_t> sftp_read_pipeline(SftpFile& file, std::uint64_t start, std::uint64_t length,
                                                  SftpReadSink& sink) {
  const auto executor = co_await asio::this_coro::executor;
  ReadPipeline pipeline(file, start, length, sink, executor);
  auto running = pipeline.run();
  co_return co_await std::move(running);
}

}  // namespace fernquill::sftp
