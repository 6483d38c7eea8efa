#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "output_store/chunk_queue.h"
#include "output_store/stored_output.h"

namespace fernquill::output_store {

class OutputStorage;

// The store writer of one execution: takes the chunks of both streams in
// order until every sender of the queue is gone, then finishes standard
// output and standard error and returns the summary. Streams that stay
// within `memory_limit` bytes leave no file. With `store_enabled` clear a
// stream beyond the limit is only scanned for error lines.
boost::asio::awaitable<StoredOutput> output_store_writer(ChunkReceiver receiver, std::uint64_t memory_limit,
                                                         bool store_enabled,
                                                         std::shared_ptr<OutputStorage> storage);

}  // namespace fernquill::output_store
