#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/mutex.h"
#include "base/clock.h"
#include "output_store/output_index.h"

namespace fernquill::output_store {

// The outputs directory of the process together with its index.
class OutputStorage {
 public:
  // Stored files keep at most this many bytes of their stream.
  static constexpr std::uint64_t default_file_cap = 268'435'456;

  OutputStorage(std::filesystem::path dir, std::shared_ptr<const base::Clock> clock,
                std::uint64_t file_cap = default_file_cap);

  // ".fernquill/outputs" under the user's home, with the system clock; made
  // at first use.
  static std::shared_ptr<OutputStorage> process();

  // Creates the directory with its parents and sets it to mode 0700, once
  // per process: concurrent first callers wait for the one preparation; a
  // failure is not remembered. Throws "preparing the command output
  // directory" over the cause.
  boost::asio::awaitable<std::filesystem::path> prepare_dir();

  const std::filesystem::path& dir() const noexcept { return dir_; }
  OutputIndex& index() noexcept { return index_; }
  const base::Clock& clock() const noexcept { return *clock_; }
  std::uint64_t file_cap() const noexcept { return file_cap_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<const base::Clock> clock_;
  std::uint64_t file_cap_;
  OutputIndex index_;
  async::AsyncMutex prepare_mutex_;
  bool prepared_ = false;
};

// The names the rest of the program uses.
inline boost::asio::awaitable<std::filesystem::path> output_dir_prepare(OutputStorage& storage) {
  return storage.prepare_dir();
}

}  // namespace fernquill::output_store
