#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/timeout.h"
#include "output_store/chunk_queue.h"
#include "output_store/output_storage.h"
#include "output_store/output_writer.h"
#include "output_store/stored_output.h"

namespace fernquill::output_store {

// How an execution reports progress: `report` takes position, total,
// message and the immediate flag (the tool passes its progress reporter
// through it). Without `report` nothing is reported and no byte counter is
// kept.
struct ExecutionProgress {
  std::string label;  // the target as the tool shows it
  std::function<void(std::uint64_t, std::optional<std::uint64_t>, std::string, bool)> report;
};

// The execution path of one command: it sends the output into `sender` and
// adds the bytes it received to `captured` (when given).
template <typename R>
using ExecutionPath =
    std::function<boost::asio::awaitable<R>(ChunkSender sender, std::shared_ptr<std::atomic<std::uint64_t>> captured)>;

template <typename R>
struct ExecutionWithOutput {
  // The execution path's result, or its failure.
  std::optional<R> result;
  std::exception_ptr failure;
  // The stored output. On failure its files are not deleted: the outcome of
  // the command is unknown and the output is the evidence. The summary is
  // then empty and `kept_output` names the files ("the output received so
  // far is kept in {}"), for the caller to add to its error.
  StoredOutput stored;
  std::optional<std::string> kept_output;
};

inline constexpr std::chrono::seconds execution_tick{1};

namespace detail {

template <typename R>
boost::asio::awaitable<std::variant<R, std::exception_ptr>> capture_failure(boost::asio::awaitable<R> op) {
  try {
    co_return std::variant<R, std::exception_ptr>(std::in_place_index<0>, co_await std::move(op));
  } catch (...) {
    co_return std::variant<R, std::exception_ptr>(std::in_place_index<1>, std::current_exception());
  }
}

inline boost::asio::awaitable<StoredOutput> writer_or_empty(boost::asio::awaitable<StoredOutput> writer) {
  try {
    co_return co_await std::move(writer);
  } catch (const std::exception&) {
    co_return StoredOutput();
  }
}

inline std::uint64_t whole_seconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// Reports every second from `start` on; a tick that was missed is skipped.
inline boost::asio::awaitable<void> progress_ticks(const ExecutionProgress& progress,
                                                   std::shared_ptr<std::atomic<std::uint64_t>> captured,
                                                   std::chrono::steady_clock::time_point start) {
  while (true) {
    const std::uint64_t seconds = whole_seconds_since(start);
    progress.report(seconds, std::nullopt,
                    fmt::format("{}: elapsed {} s, captured {} bytes", progress.label, seconds, captured->load()),
                    false);
    const auto next = start + execution_tick * static_cast<std::int64_t>(seconds + 1);
    co_await async::sleep_for(next - std::chrono::steady_clock::now());
  }
}

template <typename R>
boost::asio::awaitable<std::variant<R, std::exception_ptr>> path_with_progress(
    boost::asio::awaitable<std::variant<R, std::exception_ptr>> path, const ExecutionProgress& progress,
    std::shared_ptr<std::atomic<std::uint64_t>> captured, std::chrono::steady_clock::time_point start) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (!progress.report) co_return co_await std::move(path);
  auto ticks = progress_ticks(progress, captured, start);
  auto racing = std::move(path) || std::move(ticks);
  auto raced = co_await std::move(racing);
  const std::uint64_t seconds = whole_seconds_since(start);
  progress.report(seconds, std::nullopt,
                  fmt::format("{} completed; captured {} bytes", progress.label, captured->load()), true);
  co_return std::move(std::get<0>(raced));
}

}  // namespace detail

// Carries one execution from start to end: starts the store writer on a
// queue of 32 chunks, runs the execution path with the queue's sender,
// reports "{} started", a tick every second and "{} completed; captured {}
// bytes", and once the path is done (its sender gone) waits for the
// writer's summary. A failing writer costs only the stored output.
template <typename R>
boost::asio::awaitable<ExecutionWithOutput<R>> run_with_stored_output(ExecutionPath<R> path,
                                                                       std::uint64_t max_output_bytes,
                                                                       bool store_enabled, ExecutionProgress progress,
                                                                       std::shared_ptr<OutputStorage> storage) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  ChunkQueue queue = make_chunk_queue(executor);
  std::shared_ptr<std::atomic<std::uint64_t>> captured;
  if (progress.report) captured = std::make_shared<std::atomic<std::uint64_t>>(0);

  auto writer = detail::writer_or_empty(
      output_store_writer(std::move(queue.receiver), max_output_bytes, store_enabled, std::move(storage)));
  const auto start = std::chrono::steady_clock::now();
  if (progress.report) progress.report(0, std::nullopt, fmt::format("{} started", progress.label), true);

  // The path's coroutine holds the only sender; when it ends the writer
  // drains the queue and finishes.
  auto running = detail::capture_failure<R>(path(std::move(queue.sender), captured));
  auto watched = detail::path_with_progress<R>(std::move(running), progress, captured, start);
  auto joined = std::move(writer) && std::move(watched);
  auto both = co_await std::move(joined);

  ExecutionWithOutput<R> outcome;
  outcome.stored = std::move(std::get<0>(both));
  auto& ended = std::get<1>(both);
  if (ended.index() == 0) {
    outcome.result = std::move(std::get<0>(ended));
  } else {
    outcome.failure = std::get<1>(ended);
    outcome.kept_output = stored_output_failure_note(outcome.stored);
  }
  co_return outcome;
}

}  // namespace fernquill::output_store
