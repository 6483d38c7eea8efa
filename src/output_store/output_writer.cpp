#include "output_store/output_writer.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output_store/output_storage.h"
#include "output_store/stream_store.h"

namespace fernquill::output_store {

boost::asio::awaitable<StoredOutput> output_store_writer(ChunkReceiver receiver, std::uint64_t memory_limit,
                                                         bool store_enabled,
                                                         std::shared_ptr<OutputStorage> storage) {
  StreamStore out(0, memory_limit, store_enabled, storage);
  StreamStore err(1, memory_limit, store_enabled, storage);
  std::optional<std::string> stem;
  std::vector<ErrorLine> lines;
  while (auto chunk = co_await receiver.receive()) {
    StreamStore& target = chunk->stream == 0 ? out : err;
    co_await target.write(std::move(chunk->bytes), stem, lines);
  }
  StoredOutputContents contents;
  contents.stdout_result = co_await out.finish(lines);
  contents.stderr_result = co_await err.finish(lines);
  contents.error_lines = std::move(lines);
  co_return StoredOutput(std::move(contents), std::move(storage));
}

}  // namespace fernquill::output_store
