#include "companion/client/error_summary.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

namespace fernquill::companion {

namespace {

// Sentences of the companion client and bridge that hold no variable part
// and may therefore be shown as they are.
constexpr std::array<std::string_view, 30> fixed_sentences = {
    "local companion has no active owner or published endpoint",
    "local companion endpoint changed before the handshake",
    "local companion owner is not accepting connections",
    "permission denied checking local companion ownership",
    "cannot validate the private local companion endpoint",
    "cannot verify the local companion owner lock",
    "local companion handshake timed out",
    "local companion refused attachment",
    "local companion connection closed",
    "local companion handshake exceeds its size limit",
    "local companion startup timed out before launch",
    "checking the selected companion before launch",
    "preparing the companion child reaper",
    "starting shared companion",
    "companion executable changed during verification",
    "the prepared companion is no longer running",
    "companion closed during MCP initialization recovery",
    "companion refused MCP initialization recovery",
    "reading the companion release record",
    "locating private companion profile",
    "profile has no parent directory",
    "opening companion ownership lock",
    "locking companion ownership",
    "opening existing companion owner lock",
    "checking companion owner lock",
    "checking an owned companion child",
    "checking companion activation gate",
    "invalid local companion endpoint document",
    "invalid local companion endpoint",
    "local companion endpoint exceeds its size limit",
};

bool is_fixed_sentence(std::string_view text) {
  for (const auto sentence : fixed_sentences) {
    if (sentence == text) return true;
  }
  return false;
}

std::string_view kind_name(base::ErrorKind kind) {
  switch (kind) {
    case base::ErrorKind::not_found:
      return "NotFound";
    case base::ErrorKind::permission_denied:
      return "PermissionDenied";
    case base::ErrorKind::already_exists:
      return "AlreadyExists";
    case base::ErrorKind::invalid_input:
      return "InvalidInput";
    case base::ErrorKind::invalid_data:
      return "InvalidData";
    case base::ErrorKind::would_block:
      return "WouldBlock";
    case base::ErrorKind::interrupted:
      return "Interrupted";
    case base::ErrorKind::timed_out:
      return "TimedOut";
    case base::ErrorKind::unsupported:
      return "Unsupported";
    case base::ErrorKind::other:
      break;
  }
  return "Other";
}

// Decodes one UTF-8 sequence at `at`; returns its length, 0 when invalid.
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (byte < 0x80) {
    code = byte;
    return 1;
  }
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
    code = byte & 0x1FU;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    code = byte & 0x0FU;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    code = byte & 0x07U;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3FU);
  }
  return length;
}

}  // namespace

bool error_summary_append(std::string& summary, std::string_view text) {
  const std::size_t line_end = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, line_end);
  if (line.empty()) return true;
  if (!summary.empty()) {
    if (summary.size() > error_summary_limit - 2) return false;
    summary += "; ";
  }
  std::size_t at = 0;
  while (at < line.size()) {
    char32_t code = 0;
    std::size_t length = utf8_sequence(line, at, code);
    if (length == 0) {
      // Not UTF-8: the byte is left out like a control character.
      ++at;
      continue;
    }
    const bool control = code < 32 || (code >= 127 && code <= 159);
    if (!control) {
      if (summary.size() + length > error_summary_limit) return false;
      summary.append(line.substr(at, length));
    }
    at += length;
  }
  return true;
}

std::string companion_error_summary(const std::exception& failure) {
  std::string summary;
  const auto* error = dynamic_cast<const base::Error*>(&failure);
  const auto* typed = dynamic_cast<const SummarizedError*>(&failure);
  bool outer_shown = false;
  if (error != nullptr && typed == nullptr && is_fixed_sentence(error->message())) {
    outer_shown = true;
    if (!error_summary_append(summary, error->message())) return summary;
  }
  if (typed != nullptr) {
    error_summary_append(summary, typed->summary_part());
  } else if (error != nullptr) {
    // The innermost cause is the only one whose kind is known.
    const bool inner_is_outer = error->chain().size() == 1;
    if (const auto code = error->os_error()) {
      error_summary_append(summary, fmt::format("{} (os error {})", std::system_category().message(*code), *code));
    } else if (!(inner_is_outer && outer_shown)) {
      switch (error->kind()) {
        case base::ErrorKind::other:
          break;
        case base::ErrorKind::timed_out:
          error_summary_append(summary, "local companion operation timed out");
          break;
        case base::ErrorKind::interrupted:
          error_summary_append(summary, "local companion task was cancelled");
          break;
        default:
          error_summary_append(summary, fmt::format("local I/O error ({})", kind_name(error->kind())));
          break;
      }
    }
  }
  if (summary.empty()) return "companion startup failed (details withheld)";
  return summary;
}

}  // namespace fernquill::companion
