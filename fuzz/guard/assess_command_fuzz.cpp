// libFuzzer target for assess_command. The first byte chooses the dialect and
// the working directory; the rest is the command text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "guard/assessment.h"
#include "guard/reasons.h"

namespace {

using namespace fernquill::guard;

bool is_fixed_sentence(Sentence s) {
  static constexpr Sentence all[] = {
      reason::too_long,          reason::work_limit,        reason::nul,
      reason::unterminated_quote, reason::ends_in_escape,   reason::ends_in_ansi_escape,
      reason::invalid_ansi_escape, reason::ps_block_comment, reason::ps_here_string,
      reason::ps_here_string_expansion, reason::ps_script_block, reason::unterminated_expansion,
      reason::unterminated_backtick, reason::expansion_nesting, reason::heredoc_delimiter,
      reason::heredoc_terminator, reason::heredoc_expansion, reason::heredoc_backtick,
      reason::nested_heredoc,    reason::command_nesting,   reason::missing_command,
      reason::boundaries,        reason::redirection_target, reason::unterminated_group,
      reason::compound_boundaries, reason::for_loop,        reason::for_body,
      reason::control_flow,      reason::ps_compound,       reason::find_structure,
      reason::find_nesting,      reason::unread_text,       reason::brace_expansion};
  for (auto f : all)
    if (f == s) return true;
  return false;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "guard invariant broken: %s\n", what);
  std::abort();
}

// Length of the character at i as the lexer decodes it: a valid UTF-8
// sequence, or one byte for anything else.
std::size_t char_length(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC0 && c < 0xE0 ? 2 : 1;
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// True when the offset does not fall inside a multi-byte character.
bool on_boundary(std::string_view text, std::uint64_t offset) {
  if (offset > text.size()) return false;
  for (std::size_t k = 1; k <= 3 && k <= offset; ++k)
    if (char_length(text, offset - k) > k) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ShellDialect dialect = (selector & 1) ? ShellDialect::powershell : ShellDialect::posix;
  static constexpr const char* directories[] = {nullptr, "/", "~", "/etc", "C:\\Windows", "~/x", "relative", ""};
  const char* wd = directories[(selector >> 1) & 7];
  std::optional<std::string_view> cwd;
  if (wd) cwd = wd;

  GuardAssessment a = assess_command(text, dialect, cwd);
  GuardAssessment b = assess_command(text, dialect, cwd);
  if (a.unassessed_reason != b.unassessed_reason || a.findings != b.findings) fail("not deterministic");
  if (a.unassessed_reason && !is_fixed_sentence(*a.unassessed_reason)) fail("unknown reason sentence");
  for (std::size_t i = 0; i < a.findings.size(); ++i) {
    const GuardFinding& f = a.findings[i];
    if (f.start > f.end || f.end > text.size()) fail("finding outside the text");
    if (!on_boundary(text, f.start) || !on_boundary(text, f.end)) fail("finding splits a character");
    if (i > 0) {
      const GuardFinding& p = a.findings[i - 1];
      bool ordered = p.start < f.start || (p.start == f.start && p.end < f.end) ||
                     (p.start == f.start && p.end == f.end && p.code < f.code);
      if (!ordered) fail("findings not sorted and unique");
    }
  }
  return 0;
}
