#include "output_store/error_lines.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

namespace fernquill::output_store {
namespace {

const RE2& error_pattern() {
  static const RE2* pattern = [] {
    RE2::Options options;
    // Bytes, not characters: only ASCII letters fold, nothing else.
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    auto* re = new RE2(
        "error|fatal|panic|traceback|exception|failed|denied|no such file|not found|segmentation fault|killed|"
        "out of memory",
        options);
    if (!re->ok()) {
      std::fputs("the error-line pattern is a constant\n", stderr);
      std::abort();
    }
    return re;
  }();
  return *pattern;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (!is_continuation(b1)) return 0;
  if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
      (b0 == 0xF4 && b1 > 0x8F)) {
    return 0;
  }
  for (std::size_t k = 2; k < len; ++k) {
    if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return 0;
  }
  return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = valid_sequence(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // One replacement per maximal invalid prefix: skip the lead byte and the
    // continuation bytes that follow it.
    ++i;
    while (i < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i])) && valid_sequence(bytes, i) == 0) {
      ++i;
    }
  }
  return out;
}

void error_line_pick(std::string_view line, std::uint64_t line_number, std::uint8_t stream,
                     std::vector<ErrorLine>& lines) {
  const std::string_view considered = line.substr(0, error_line_scan_bytes);
  if (!RE2::PartialMatch(re2::StringPiece(considered.data(), considered.size()), error_pattern())) return;
  std::string text = utf8_lossy(considered);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > error_line_text_bytes) {
    std::size_t cut = error_line_text_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    text.resize(cut);
  }
  lines.push_back(ErrorLine{std::move(text), line_number, stream});
}

}  // namespace fernquill::output_store
