#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fernquill::base {

// What kind of failure an error is, for callers that must tell failures apart
// without matching on message text. I/O errors take their kind from errno.
enum class ErrorKind {
  other,
  not_found,
  permission_denied,
  already_exists,
  invalid_input,
  invalid_data,
  would_block,
  interrupted,
  timed_out,
  unsupported,
};

ErrorKind error_kind_from_errno(int code) noexcept;

// Marks that an error carries through every wrapping, for callers that must
// recognise a class of failure wherever it arose.
enum class ErrorMark : unsigned {
  // The failure concerns the SSH connection itself (not ready, retired,
  // failed connect or login); the operation may be retried on a new one.
  connection_failure = 1U << 0,
};

// The one error type of the program. It carries a readable sentence (the
// outermost context, returned by what()) and the chain of context beneath it,
// down to the innermost cause, which may be an operating-system error.
//
// Context is added by wrapping: Error::wrap("reading x", inner) makes
// "reading x" the outermost message and keeps inner's chain below it.
class Error : public std::exception {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);

  // An operating-system failure; the message is the system's description.
  static Error from_errno(int code);
  static Error from_error_code(std::error_code code);
  // A message of our own over an operating-system cause.
  static Error io(std::string message, int code);

  // A new error whose outermost message is `context`, over `inner`.
  static Error wrap(std::string context, Error inner);

  const char* what() const noexcept override { return chain_.front().c_str(); }
  const std::string& message() const noexcept { return chain_.front(); }

  // Outermost first; the last entry is the innermost cause.
  const std::vector<std::string>& chain() const noexcept { return chain_; }
  // The chain joined with ": ", for logs and command-line diagnostics.
  std::string full() const;

  ErrorKind kind() const noexcept { return kind_; }
  // The errno of the innermost cause, when it was an operating-system error.
  std::optional<int> os_error() const noexcept { return os_error_; }

  Error& mark(ErrorMark mark) noexcept {
    marks_ |= static_cast<unsigned>(mark);
    return *this;
  }
  bool has_mark(ErrorMark mark) const noexcept { return (marks_ & static_cast<unsigned>(mark)) != 0; }

 private:
  Error() = default;

  std::vector<std::string> chain_;
  ErrorKind kind_ = ErrorKind::other;
  std::optional<int> os_error_;
  unsigned marks_ = 0;
};

// Runs `body`; an Error or system_error escaping it is rethrown wrapped in
// `context`. Keeps call sites of the form "doing X: cause" short.
template <typename F>
decltype(auto) with_context(std::string_view context, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (Error& inner) {
    throw Error::wrap(std::string(context), std::move(inner));
  } catch (const std::system_error& inner) {
    throw Error::wrap(std::string(context), Error::from_error_code(inner.code()));
  }
}

}  // namespace fernquill::base
