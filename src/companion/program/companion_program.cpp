#include "companion/program/companion_program.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"

namespace fernquill::companion {

namespace {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

boost::asio::awaitable<CompanionProgramResolution> resolve_body(std::filesystem::path profile_path,
                                                                std::optional<std::filesystem::path> pointer,
                                                                CompanionProgramLookup lookup) {
  std::optional<ReleaseStamp> stamp;
  if (pointer) stamp = release_stamp_of(*pointer);
  CompanionProgramRecord record = lookup(profile_path);
  co_return CompanionProgramResolution{std::move(record), stamp};
}

}  // namespace

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) throw base::Error::from_error_code(ec);
  return path;
}

CompanionProgramRecord companion_program_lookup(const std::filesystem::path& profile_path,
                                                const base::Environment& env,
                                                const InstalledReleaseReader& installed) {
  const CompanionProgramRecord running{current_executable(), true};
  if (env.contains("FERNQUILL_PIN_EXECUTABLE")) return running;
  std::error_code ec;
  const auto profile = std::filesystem::canonical(profile_path, ec);
  if (ec) throw base::Error::from_error_code(ec);
  if (profile.filename() != "connection.json" || profile.parent_path().filename() != ".fernquill") return running;
  const auto root = profile.parent_path();
  const bool has_installation = std::filesystem::exists(root / "bin" / "launcher.sha256", ec) ||
                                std::filesystem::exists(root / "bin" / "fernquill", ec);
  if (!has_installation) return running;
  if (!installed) {
    throw base::Error("this program cannot read installed releases; run the installed entry instead",
                      base::ErrorKind::unsupported);
  }
  return installed(root);
}

boost::asio::awaitable<CompanionProgramResolution> companion_program_resolve(
    std::filesystem::path profile_path, std::optional<std::filesystem::path> pointer, CompanionProgramLookup lookup) {
  auto body = resolve_body(std::move(profile_path), std::move(pointer), std::move(lookup));
  try {
    co_return co_await boost::asio::co_spawn(blocking_pool(), std::move(body), boost::asio::use_awaitable);
  } catch (const base::Error&) {
    throw;
  } catch (const std::exception& failure) {
    throw base::Error::wrap("reading the companion release record", base::Error(failure.what()));
  }
}

}  // namespace fernquill::companion
