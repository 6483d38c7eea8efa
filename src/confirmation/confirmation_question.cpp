#include "confirmation/confirmation_question.h"

#include <fmt/format.h>

namespace fernquill::confirmation {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 character at `text[i]`; returns its length
// (0 when the bytes there are not well-formed) and the code point.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool needs_escape(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  // Bidirectional marks, embeddings, overrides and isolates, and the
  // Unicode line and paragraph separators.
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

std::size_t char_boundary_at_or_before(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

}  // namespace

std::string escape_for_question(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{{{:02X}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (!needs_escape(cp)) {
      out.append(text.substr(i, len));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string_view finding_snippet(std::string_view command, std::uint64_t start, std::uint64_t end) {
  if (end < start || end > command.size() || start > command.size()) return {};
  const auto s = static_cast<std::size_t>(start);
  const auto e = static_cast<std::size_t>(end);
  const auto inside = [&](std::size_t at) {
    return at < command.size() && is_continuation(static_cast<unsigned char>(command[at]));
  };
  if (inside(s) || inside(e)) return {};
  return command.substr(s, e - s);
}

ConfirmationQuestion build_confirmation_question(const std::vector<std::string>& target_names,
                                                 std::string_view command, const std::vector<PlanFinding>& findings) {
  ConfirmationQuestion question;
  std::string findings_text;
  std::vector<const PlanFinding*> seen;
  for (const auto& finding : findings) {
    bool duplicate = false;
    for (const auto* earlier : seen) {
      if (earlier->code == finding.code && earlier->start == finding.start && earlier->end == finding.end) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    seen.push_back(&finding);
    question.rules.push_back(finding.code);
    findings_text += fmt::format("\n{}: {}\n{}", finding.code, finding.message,
                                 escape_for_question(finding_snippet(command, finding.start, finding.end)));
    if (finding.cd_fallback) {
      findings_text += "\nThe command can run in the previous directory if cd fails. Use && to require a successful cd.";
    }
  }

  std::string targets;
  for (const auto& name : target_names) {
    if (!targets.empty()) targets += ", ";
    targets += escape_for_question(name);
  }
  const std::size_t cut = char_boundary_at_or_before(command, question_command_limit);
  const bool truncated = cut < command.size();
  question.text = "Execute on " + targets + "?\n" + escape_for_question(command.substr(0, cut)) +
                  (truncated ? " [truncated]" : "") + findings_text;
  return question;
}

nlohmann::json confirmation_form_schema() {
  return {
      {"type", "object"},
      {"properties", {{"execute", {{"type", "boolean"}}}}},
      {"required", nlohmann::json::array({"execute"})},
  };
}

}  // namespace fernquill::confirmation
