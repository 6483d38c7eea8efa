#include "companion/daemon/run_loop.h"

#include <csignal>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

#include "async/errors.h"
#include "async/semaphore.h"
#include "async/task_scope.h"
#include "async/timeout.h"
#include "base/error.h"
#include "base/log.h"
#include "base/uuid.h"
#include "companion/client/startup_error.h"
#include "companion/daemon/connection.h"
#include "companion/ipc/endpoint.h"
#include "companion/ipc/uuid.h"
#include "companion/profile/profile.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "fernquill::companion::daemon";
constexpr std::size_t kConnectionLimit = 64;

std::string error_text(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const base::Error*>(&failure)) return error->full();
  return failure.what();
}

struct LoopState {
  LoopState(DaemonRunInput run_input, asio::any_io_executor executor)
      : input(std::move(run_input)),
        sources(std::make_unique<async::TaskScope>(executor)),
        connections(std::make_unique<async::TaskScope>(executor)) {}

  DaemonRunInput input;
  ConnectionContext context;
  async::AsyncSemaphore connection_permits{kConnectionLimit};
  // Held while one event source handles its event, so that the handling of
  // one event (an accept pause, a recovery step) holds up the whole loop.
  async::AsyncSemaphore loop_lock{1};
  std::unique_ptr<async::TaskScope> sources;
  std::unique_ptr<async::TaskScope> connections;
  std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};

  std::mutex end_mutex;
  std::optional<std::string> reason;
  std::exception_ptr failure;
  async::CancellationSource ended;

  void touch() { last_activity.store(Clock::now().time_since_epoch().count()); }
  Clock::duration since_activity() const {
    return Clock::now() - Clock::time_point(Clock::duration(last_activity.load()));
  }
  // The first stop reason or failure wins.
  void stop(std::string_view why) {
    std::lock_guard lock(end_mutex);
    if (reason || failure) return;
    reason = std::string(why);
    ended.cancel();
  }
  void fail(std::exception_ptr error) {
    std::lock_guard lock(end_mutex);
    if (reason || failure) return;
    failure = std::move(error);
    ended.cancel();
  }
};

asio::thread_pool& decision_pool() {
  static asio::thread_pool pool(1);
  return pool;
}

asio::awaitable<void> connection_task(std::shared_ptr<LoopState> state, tcp::socket socket,
                                      async::AsyncSemaphore::Permit permit) {
  const std::string attachment_id = base::random_uuid_v4();
  bool failed = false;
  try {
    auto handle = companion_connection_handle(std::move(socket), state->context, attachment_id);
    co_await std::move(handle);
  } catch (const std::exception&) {
    failed = true;  // the error's text is never logged
  }
  if (failed) {
    log::info(kTarget, "local companion attachment ended",
              {{"reason", "handshake_or_transport_error"},
               {"daemon_pid", state->context.daemon_pid},
               {"instance_id", state->context.instance_id},
               {"attachment_id", attachment_id}});
  }
  permit.release();
  state->touch();
}

asio::awaitable<void> accept_source(std::shared_ptr<LoopState> state) {
  for (;;) {
    auto accept = state->input.listener.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [ec, socket] = co_await std::move(accept);
    if (ec == asio::error::operation_aborted || state->ended.is_cancelled()) co_return;
    auto lock_op = state->loop_lock.acquire();
    auto held = co_await std::move(lock_op);
    if (state->ended.is_cancelled()) co_return;
    if (ec) {
      log::warn(kTarget, "companion connection accept failed; retrying", {{"error", ec.message()}});
      auto pause = async::sleep_for(state->input.timings.accept_pause);
      co_await std::move(pause);
      continue;
    }
    auto permit = state->connection_permits.try_acquire();
    if (!permit) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    state->touch();
    state->connections->spawn(connection_task(state, std::move(socket), std::move(*permit)));
  }
}

asio::awaitable<void> tick_once(std::shared_ptr<LoopState> state) {
  base::UniqueFd hold;
  bool have_hold = true;
  if (state->input.activation_gate) {
    hold = state->input.activation_gate();
    have_hold = hold.valid();
  }
  if (!have_hold) {
    state->touch();
    co_return;
  }
  auto recover = state->input.services->recover_embedded_nodes();
  const bool enabled = co_await std::move(recover);
  hold.reset();

  bool active = state->context.attachment_count->load() != 0 || enabled;
  if (!active) {
    auto busy = state->input.services->ssh_busy();
    active = co_await std::move(busy);
  }
  active = active || state->input.services->maintenance_claim_active() || state->input.update_busy->load();
  if (active) {
    state->touch();
  } else if (state->since_activity() >= state->input.timings.idle_limit) {
    state->stop(kStopIdle);
  }
}

asio::awaitable<void> tick_source(std::shared_ptr<LoopState> state) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto period = state->input.timings.tick;
  auto next = Clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = Clock::now();
    while (next <= now) next += period;  // missed ticks are skipped
    auto lock_op = state->loop_lock.acquire();
    auto held = co_await std::move(lock_op);
    if (state->ended.is_cancelled()) co_return;
    std::exception_ptr failure;
    try {
      auto tick = tick_once(state);
      co_await std::move(tick);
    } catch (const std::exception& error) {
      if (async::is_cancelled(error)) throw;
      failure = std::current_exception();
    }
    if (failure) {
      state->fail(failure);
      co_return;
    }
  }
}

asio::awaitable<ReleaseVerdict> decide(ReleaseDecider decider) { co_return decider(); }

asio::awaitable<void> release_watch_source(std::shared_ptr<LoopState> state) {
  if (!state->input.active_release) co_return;
  const auto pointer = *state->input.active_release;
  auto remembered = state->input.active_release_stamp;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto next = Clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = Clock::now();
    while (next <= now) next += state->input.timings.release_check;
    const auto stamp = release_stamp_of(pointer);
    if (stamp == remembered) continue;
    if (!state->input.release_decider) {
      remembered = stamp;
      continue;
    }
    std::optional<ReleaseVerdict> verdict;
    std::string failure;
    try {
      auto decision = asio::co_spawn(decision_pool(), decide(state->input.release_decider), asio::use_awaitable);
      verdict = co_await std::move(decision);
    } catch (const std::exception& error) {
      if (async::is_cancelled(error)) throw;
      failure = error_text(error);
    }
    if (!verdict) {
      log::warn("fernquill::update::watch", "active release change could not be confirmed; keeping this companion",
                {{"error", failure}});
      remembered = stamp;
      continue;
    }
    switch (*verdict) {
      case ReleaseVerdict::unchanged: remembered = stamp; break;
      case ReleaseVerdict::undecided: break;
      case ReleaseVerdict::another_program: state->stop(kStopReleaseActivated); co_return;
    }
  }
}

asio::awaitable<void> release_stop_source(std::shared_ptr<LoopState> state) {
  auto wait = state->input.release_watch_stop.token().wait();
  co_await std::move(wait);
  state->stop(kStopReleaseActivated);
}

asio::awaitable<void> control_stop_source(std::shared_ptr<LoopState> state) {
  auto wait = state->context.daemon_stop.token().wait();
  co_await std::move(wait);
  state->stop(kStopControl);
}

asio::awaitable<void> signal_source(std::shared_ptr<LoopState> state) {
  auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor, SIGTERM, SIGINT);
  auto [ec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)number;
  if (!ec) state->stop(kStopSignal);
}

// Writes the endpoint document; returns the context the connections share.
void publish(LoopState& state) {
  const tcp::endpoint local = state.input.listener.local_endpoint();
  Endpoint endpoint;
  endpoint.port = local.port();
  endpoint.token = companion_endpoint_token_new();
  endpoint.pid = static_cast<std::uint32_t>(::getpid());
  if (const auto profile = state.input.services->profile_path()) {
    endpoint.device_root = profile_devices_dir(*profile).string();
  }
  endpoint.instance_id = base::random_uuid_v4();
  try {
    path::owned_file_replace_atomically(state.input.paths.endpoint, companion_endpoint_serialize(endpoint));
  } catch (...) {
    endpoint_withdraw(state.input.paths.endpoint);
    throw;
  }
  state.input.published->store(true);
  try {
    startup_error_clear(state.input.paths.directory);
  } catch (const std::exception&) {
    // an old record only misleads a client that reads it; nothing to do
  }
  log::info(kTarget, "companion endpoint published",
            {{"pid", endpoint.pid}, {"instance_id", endpoint.instance_id}, {"port", endpoint.port}});

  state.context.services = state.input.services;
  state.context.token = endpoint.token;
  state.context.daemon_pid = endpoint.pid;
  state.context.instance_id = endpoint.instance_id;
  state.context.handover_flag = state.input.handover_flag;
  state.context.handshake_deadline = state.input.timings.handshake_deadline;
}

asio::awaitable<void> finish_connections(std::shared_ptr<LoopState> state, Clock::duration grace) {
  bool ended = true;
  if (grace > Clock::duration::zero()) {
    auto join = async::within(state->connections->join(), grace);
    ended = co_await std::move(join);
  }
  if (!ended || state->connections->running() > 0) {
    auto abort = state->connections->shutdown(std::chrono::seconds(2));
    co_await std::move(abort);
  }
}

}  // namespace

void endpoint_withdraw(const std::filesystem::path& endpoint) {
  std::error_code ec;
  std::filesystem::remove(endpoint, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kTarget, "companion endpoint could not be withdrawn", {{"error", ec.message()}});
  }
}

asio::awaitable<std::string> companion_daemon_run(DaemonRunInput input) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<LoopState>(std::move(input), executor);
  publish(*state);
  state->touch();

  state->sources->spawn(release_watch_source(state));
  state->sources->spawn(release_stop_source(state));
  state->sources->spawn(control_stop_source(state));
  if (state->input.watch_signals) state->sources->spawn(signal_source(state));
  state->sources->spawn(accept_source(state));
  state->sources->spawn(tick_source(state));

  auto ended = state->ended.token().wait();
  co_await std::move(ended);
  auto stop_sources = state->sources->shutdown(std::chrono::seconds(2));
  co_await std::move(stop_sources);
  boost::system::error_code ignored;
  state->input.listener.close(ignored);

  std::exception_ptr failure;
  std::string reason;
  {
    std::lock_guard lock(state->end_mutex);
    failure = state->failure;
    reason = state->reason.value_or(std::string(kStopControl));
  }
  if (failure) {
    endpoint_withdraw(state->input.paths.endpoint);
    state->context.daemon_stop.cancel();
    auto abort = finish_connections(state, Clock::duration::zero());
    co_await std::move(abort);
    std::rethrow_exception(failure);
  }

  log::info(kTarget, "companion shutting down",
            {{"pid", state->context.daemon_pid}, {"instance_id", state->context.instance_id}, {"reason", reason}});
  endpoint_withdraw(state->input.paths.endpoint);
  state->context.daemon_stop.cancel();
  auto maintenance = state->input.services->stop_maintenance();
  co_await std::move(maintenance);
  auto finish = finish_connections(state, state->input.timings.connection_grace);
  co_await std::move(finish);
  co_return reason;
}

}  // namespace fernquill::companion
