#include "ssh/pool/pool_close_all.h"

#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/errors.h"
#include "async/semaphore.h"

namespace fernquill::ssh {
namespace {

struct CloseAllState {
  std::mutex mutex;
  std::size_t left = 0;
  std::vector<base::Error> failures;
  async::AsyncSemaphore done{0};
};

void record_outcome(CloseAllState& state, const std::exception_ptr& error) {
  std::lock_guard lock(state.mutex);
  if (error && !async::is_cancelled(error)) {
    try {
      std::rethrow_exception(error);
    } catch (const base::Error& failure) {
      state.failures.push_back(failure);
    } catch (const std::exception& failure) {
      state.failures.push_back(base::Error(failure.what()));
    } catch (...) {
      // Not an error value: nothing to hand back.
    }
  }
  if (--state.left == 0) state.done.set_capacity(1);
}

}  // namespace

asio::awaitable<void> pool_close_task(std::shared_ptr<PooledConnection> connection, SessionEndCause cause) {
  auto closing = connection->close(cause);
  co_await std::move(closing);
  connection.reset();
}

asio::awaitable<std::vector<base::Error>> pool_close_all(std::vector<std::shared_ptr<PooledConnection>> connections,
                                                         SessionEndCause cause) {
  std::vector<base::Error> failures;
  if (connections.empty()) co_return failures;
  auto state = std::make_shared<CloseAllState>();
  state->left = connections.size();
  const auto executor = co_await asio::this_coro::executor;
  for (auto& connection : connections) {
    asio::co_spawn(executor, pool_close_task(std::move(connection), cause),
                   [state](std::exception_ptr error) { record_outcome(*state, error); });
  }
  connections.clear();
  auto waiting = state->done.acquire();
  auto permit = co_await std::move(waiting);
  {
    std::lock_guard lock(state->mutex);
    failures = std::move(state->failures);
  }
  co_return failures;
}

}  // namespace fernquill::ssh
