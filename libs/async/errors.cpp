#include "async/errors.h"

#include <string>
#include <string_view>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

namespace fernquill::async {
namespace {

constexpr std::string_view cancelled_text = "operation was cancelled";
constexpr std::string_view closed_text = "semaphore was closed";

// Our errors keep their own sentence as the innermost link of the chain, so
// wrapped copies are still recognised.
bool innermost_is(const std::exception& error, std::string_view text) noexcept {
  const auto* ours = dynamic_cast<const base::Error*>(&error);
  return ours != nullptr && ours->chain().back() == text;
}

}  // namespace

base::Error cancelled_error() { return base::Error(std::string(cancelled_text), base::ErrorKind::interrupted); }

base::Error timeout_error(std::chrono::nanoseconds limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return base::Error(fmt::format("operation timed out after {} ms", ms), base::ErrorKind::timed_out);
}

base::Error closed_error() { return base::Error(std::string(closed_text)); }

bool is_cancelled(const std::exception& error) noexcept {
  if (innermost_is(error, cancelled_text)) return true;
  const auto* asio = dynamic_cast<const boost::system::system_error*>(&error);
  return asio != nullptr && asio->code() == boost::asio::error::operation_aborted;
}

bool is_cancelled(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return is_cancelled(e);
  } catch (...) {
    return false;
  }
}

bool is_timeout(const std::exception& error) noexcept {
  const auto* ours = dynamic_cast<const base::Error*>(&error);
  return ours != nullptr && ours->kind() == base::ErrorKind::timed_out;
}

bool is_closed(const std::exception& error) noexcept { return innermost_is(error, closed_text); }

}  // namespace fernquill::async
