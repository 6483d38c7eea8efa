#pragma once

// A pool test bench: an io_context on three threads and a connector that
// "connects" without any network, keeping every session it made.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/error.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh::pool_bench {

class PoolFixture : public ::testing::Test {
 protected:
  PoolFixture() : guard_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~PoolFixture() override {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  Connector counting_connector(std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    return [this, pause](const ConnectRequest&) -> asio::awaitable<ConnectedSession> {
      connects_.fetch_add(1);
      asio::steady_timer timer(co_await asio::this_coro::executor, pause);
      co_await timer.async_wait(asio::use_awaitable);
      if (fail_connects_) throw base::Error("SSH authentication failed for web as root; methods attempted: ");
      auto session = NativeSession::create(io_.get_executor());
      {
        std::lock_guard lock(sessions_mutex_);
        sessions_.push_back(session);
      }
      co_return ConnectedSession{session, nullptr};
    };
  }

  static PoolKey key_for(const std::string& name, std::optional<ScopeId> scope = std::nullopt,
                         std::optional<std::string> destination = std::nullopt) {
    config::ServerConfig target;
    target.name = name;
    PoolKey key = pool_key_for_target(scope, target);
    if (destination) key.destination = JumpDestination{*destination, std::nullopt, "", 0};
    return key;
  }

  std::shared_ptr<PoolLease> checkout_key(ConnectionPool& pool, const PoolKey& key) {
    config::ServerConfig target;
    target.name = key.name;
    return asio::co_spawn(io_, pool.checkout(key, target), asio::use_future).get();
  }

  std::shared_ptr<PoolLease> checkout(ConnectionPool& pool, const std::string& name) {
    return checkout_key(pool, key_for(name));
  }

  template <typename T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(io_, std::move(op), asio::use_future).get();
  }

  std::shared_ptr<NativeSession> session_of(const std::shared_ptr<PoolLease>& lease) {
    return run(lease->connection().session_handle());
  }

  // Ends a session as a dead peer would.
  void kill(const std::shared_ptr<PooledConnection>& connection) {
    auto session = run(connection->session_handle());
    run(session_disconnect(session, "test"));
  }

  // Polls for up to two seconds.
  template <typename Predicate>
  static bool eventually(Predicate predicate) {
    for (int i = 0; i < 200; ++i) {
      if (predicate()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::atomic<int> connects_{0};
  bool fail_connects_ = false;
  std::mutex sessions_mutex_;
  std::vector<std::shared_ptr<NativeSession>> sessions_;
};

}  // namespace fernquill::ssh::pool_bench
