#include "output_store/output_storage.h"

#include "base/error.h"
#include "output_store/blocking.h"
#include "path/home.h"
#include "path/private_dir.h"

namespace fernquill::output_store {

OutputStorage::OutputStorage(std::filesystem::path dir, std::shared_ptr<const base::Clock> clock,
                             std::uint64_t file_cap)
    : dir_(std::move(dir)), clock_(clock), file_cap_(file_cap), index_(std::move(clock)) {}

std::shared_ptr<OutputStorage> OutputStorage::process() {
  static const std::shared_ptr<OutputStorage> storage =
      std::make_shared<OutputStorage>(path::user_home_dir(".fernquill/outputs"), base::Clock::system());
  return storage;
}

boost::asio::awaitable<std::filesystem::path> OutputStorage::prepare_dir() {
  auto guard = co_await prepare_mutex_.lock();
  if (!prepared_) {
    try {
      auto create = [dir = dir_] { path::create_private_dir(dir); };
      co_await run_blocking(std::move(create));
    } catch (base::Error& e) {
      throw base::Error::wrap("preparing the command output directory", std::move(e));
    } catch (const std::exception& e) {
      throw base::Error::wrap("preparing the command output directory", base::Error(e.what()));
    }
    prepared_ = true;
  }
  co_return dir_;
}

}  // namespace fernquill::output_store
