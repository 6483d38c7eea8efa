#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace fernquill::base {

ErrorKind error_kind_from_errno(int code) noexcept {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
      return ErrorKind::permission_denied;
    case EEXIST:
      return ErrorKind::already_exists;
    case EINVAL:
      return ErrorKind::invalid_input;
    case EAGAIN:
      return ErrorKind::would_block;
    case EINTR:
      return ErrorKind::interrupted;
    case ETIMEDOUT:
      return ErrorKind::timed_out;
    case ENOSYS:
    case EOPNOTSUPP:
      return ErrorKind::unsupported;
    default:
      return ErrorKind::other;
  }
}

Error::Error(std::string message, ErrorKind kind) : kind_(kind) {
  chain_.push_back(std::move(message));
}

Error Error::from_errno(int code) {
  Error error(std::strerror(code), error_kind_from_errno(code));
  error.os_error_ = code;
  return error;
}

Error Error::from_error_code(std::error_code code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return Error(code.message());
}

Error Error::io(std::string message, int code) {
  Error error(std::move(message), error_kind_from_errno(code));
  error.os_error_ = code;
  return error;
}

Error Error::wrap(std::string context, Error inner) {
  Error outer;
  outer.chain_.reserve(inner.chain_.size() + 1);
  outer.chain_.push_back(std::move(context));
  for (auto& link : inner.chain_) outer.chain_.push_back(std::move(link));
  outer.kind_ = inner.kind_;
  outer.os_error_ = inner.os_error_;
  outer.marks_ = inner.marks_;
  return outer;
}

std::string Error::full() const {
  std::string out;
  for (const auto& link : chain_) {
    if (!out.empty()) out += ": ";
    out += link;
  }
  return out;
}

}  // namespace fernquill::base
