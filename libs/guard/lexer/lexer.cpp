#include "guard/lexer/lexer.h"

#include <cstdint>

#include "guard/lexer/lexer_state.h"

namespace fernquill::guard {

using detail::Lexer;

namespace detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unicode white space of the rest of a line after a here-string opener.
bool rest_of_line_is_space(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] != '\n') {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
      continue;
    }
    // Multi-byte spaces: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
    // U+202F, U+205F, U+3000.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d == 0x85 || d == 0xA0) {
        i += 2;
        continue;
      }
      return false;
    }
    if (c == 0xE1 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9A &&
        static_cast<unsigned char>(text[i + 2]) == 0x80) {
      i += 3;
      continue;
    }
    if (c == 0xE2 && i + 2 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      auto e = static_cast<unsigned char>(text[i + 2]);
      if ((d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) || (d == 0x81 && e == 0x9F)) {
        i += 3;
        continue;
      }
      return false;
    }
    if (c == 0xE3 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) == 0x80) {
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::size_t Lexer::char_length(std::size_t i) const {
  auto c = static_cast<unsigned char>(text_[i]);
  std::size_t n = 1;
  if (c >= 0xF0 && c < 0xF8)
    n = 4;
  else if (c >= 0xE0)
    n = c < 0xF0 ? 3 : 1;
  else if (c >= 0xC0)
    n = 2;
  if (i + n > text_.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text_[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

bool Lexer::is_glob_char(char c) const {
  if (c == '*' || c == '?') return true;
  return c == '[' && dialect_ != ShellDialect::cmd;
}

bool Lexer::word_ends(char c) const {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '&':
    case '(':
    case ')':
    case '<':
    case '>':
    case '|':
      return true;
    case ';':
      return dialect_ != ShellDialect::cmd;
    case ',':
      return dialect_ == ShellDialect::powershell;
    case '\r':
      return dialect_ != ShellDialect::posix;
    default:
      return false;
  }
}

bool Lexer::tilde_may_expand(std::size_t after) const {
  if (after >= text_.size()) return true;
  char c = text_[after];
  if (posix()) {
    switch (c) {
      case '\t':
      case '\n':
      case ' ':
      case '&':
      case '(':
      case ')':
      case '/':
      case ';':
      case '<':
      case '>':
      case '|':
        return true;
      default:
        return false;
    }
  }
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '&':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '/':
    case ';':
    case '<':
    case '>':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Appends source bytes [from, to) to the word, each with its own span.
void Lexer::append_source(ShellWord& word, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to;) {
    std::size_t n = char_length(i);
    for (std::size_t k = 0; k < n; ++k) {
      word.value.push_back(text_[i + k]);
      word.spans.push_back({i, i + n});
    }
    i += n;
  }
}

std::optional<std::size_t> Lexer::find_backquote_end(std::size_t from, std::size_t limit) const {
  for (std::size_t i = from; i < limit; ++i) {
    if (text_[i] == '\\') {
      ++i;
      continue;
    }
    if (text_[i] == '`') return i;
  }
  return std::nullopt;
}

// PowerShell here-string at pos (an "@" followed by a quote). Sets handled
// when the "@" opens one.
Sentence Lexer::read_here_string(ShellWord& word, std::size_t& pos, bool& handled) {
  handled = false;
  char quote = text_[pos + 1];
  if (!rest_of_line_is_space(text_, pos + 2)) return {};
  std::size_t line_end = text_.find('\n', pos + 2);
  if (line_end == std::string_view::npos) return reason::ps_here_string;
  std::size_t body_start = line_end + 1;
  // The closing line begins with the quote and "@".
  std::size_t line = body_start;
  std::size_t close = std::string_view::npos;
  while (line <= text_.size()) {
    if (line + 1 < text_.size() && text_[line] == quote && text_[line + 1] == '@') {
      close = line;
      break;
    }
    std::size_t next = text_.find('\n', line);
    if (next == std::string_view::npos) break;
    line = next + 1;
  }
  if (close == std::string_view::npos) return reason::ps_here_string;
  handled = true;
  std::size_t body_end = close;
  if (body_end > body_start) {
    body_end -= 1;  // the line feed before the closing line
    if (body_end > body_start && text_[body_end - 1] == '\r') body_end -= 1;
  }
  word.quoted = true;
  if (quote == '\'') {
    for (std::size_t i = body_start; i < body_end; ++i) {
      if (is_glob_char(text_[i])) word.glob_stars.push_back(word.value.size());
      word.value.push_back(text_[i]);
      word.spans.push_back({i, i + 1});
    }
  } else {
    for (std::size_t i = body_start; i < body_end;) {
      char c = text_[i];
      if (c == '`' && i + 1 < body_end) {
        std::size_t n = char_length(i + 1);
        if (text_[i + 1] == '*') word.glob_stars.push_back(word.value.size());
        for (std::size_t k = 0; k < n; ++k) {
          word.value.push_back(text_[i + 1 + k]);
          word.spans.push_back({i, i + 1 + n});
        }
        i += 1 + n;
        continue;
      }
      if (c == '$') {
        DollarRead d = read_dollar(i, true);
        if (!d.error.empty()) return d.error;
        if (d.found) {
          if (d.end > body_end) return reason::ps_here_string_expansion;
          WordPart part;
          part.value_start = word.value.size();
          append_source(word, i, d.end);
          part.value_end = word.value.size();
          part.unquoted = true;
          part.expansion = std::move(d.expansion);
          word.parts.push_back(std::move(part));
          i = d.end;
          continue;
        }
      }
      if (is_glob_char(c)) word.glob_stars.push_back(word.value.size());
      std::size_t n = char_length(i);
      append_source(word, i, i + n);
      i += n;
    }
  }
  pos = close + 2;
  return {};
}

Sentence Lexer::lex_word(ShellWord& word, bool delimiter) {
  enum class Q { none, single, dbl, ansi } q = Q::none;
  int braces_open = 0;
  bool brace_item = false;
  word.start = pos_;
  const bool ps = dialect_ == ShellDialect::powershell;
  const bool cmd = dialect_ == ShellDialect::cmd;
  std::size_t& i = pos_;
  auto append_char = [&](std::size_t from, std::size_t n, std::size_t span_start, std::size_t span_end) {
    for (std::size_t k = 0; k < n; ++k) {
      word.value.push_back(text_[from + k]);
      word.spans.push_back({span_start, span_end});
    }
  };
  // An unquoted escape character (POSIX "\\", cmd "^"): the next character
  // is taken literally; an escaped newline vanishes.
  auto take_escaped = [&]() -> Sentence {
    if (i + 1 >= text_.size()) return reason::ends_in_escape;
    if (text_[i + 1] == '\0') return reason::nul;
    word.quoted = true;
    if (text_[i + 1] == '\n') {
      i += 2;
      return {};
    }
    const std::size_t n = char_length(i + 1);
    append_char(i + 1, n, i, i + 1 + n);
    i += 1 + n;
    return {};
  };
  auto add_part = [&](std::size_t from, std::size_t to, ShellExpansion&& e, bool unquoted) {
    WordPart part;
    part.value_start = word.value.size();
    append_source(word, from, to);
    part.value_end = word.value.size();
    part.unquoted = unquoted;
    part.expansion = std::move(e);
    word.parts.push_back(std::move(part));
  };
  while (true) {
    if (i >= text_.size()) {
      if (q != Q::none) return reason::unterminated_quote;
      break;
    }
    char c = text_[i];
    if (c == '\0') return reason::nul;
    if (q == Q::single) {
      if (c == '\'') {
        if (ps && at(i + 1, '\'')) {
          append_char(i, 1, i, i + 2);
          i += 2;
          continue;
        }
        q = Q::none;
        ++i;
        continue;
      }
      if (ps && c == '~' && !delimiter && word.value.empty() && tilde_may_expand(i + 1)) {
        ShellExpansion e;
        e.kind = ExpansionKind::home;
        add_part(i, i + 1, std::move(e), false);
        ++i;
        continue;
      }
      if (ps && is_glob_char(c)) word.glob_stars.push_back(word.value.size());
      std::size_t n = char_length(i);
      append_char(i, n, i, i + n);
      i += n;
      continue;
    }
    if (q == Q::ansi) {
      if (c == '\'') {
        q = Q::none;
        ++i;
        continue;
      }
      if (c != '\\') {
        std::size_t n = char_length(i);
        append_char(i, n, i, i + n);
        i += n;
        continue;
      }
      if (i + 1 >= text_.size()) return reason::ends_in_ansi_escape;
      char e = text_[i + 1];
      auto simple = [&](char out) {
        word.value.push_back(out);
        word.spans.push_back({i, i + 2});
        i += 2;
      };
      switch (e) {
        case '"':
        case '\'':
        case '?':
        case '\\':
          simple(e);
          continue;
        case 'a':
          simple('\a');
          continue;
        case 'b':
          simple('\b');
          continue;
        case 'e':
        case 'E':
          simple('\x1b');
          continue;
        case 'f':
          simple('\f');
          continue;
        case 'n':
          simple('\n');
          continue;
        case 'r':
          simple('\r');
          continue;
        case 't':
          simple('\t');
          continue;
        case 'v':
          simple('\v');
          continue;
        default:
          break;
      }
      std::uint64_t code = 0;
      std::size_t j = i + 1;
      bool numeric = false;
      if (e >= '0' && e <= '7') {
        numeric = true;
        std::size_t digits = 0;
        while (j < text_.size() && digits < 3 && text_[j] >= '0' && text_[j] <= '7') {
          code = code * 8 + static_cast<std::uint64_t>(text_[j] - '0');
          ++j;
          ++digits;
        }
      } else if (e == 'x' || e == 'u' || e == 'U') {
        std::size_t max = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        std::size_t digits = 0;
        j = i + 2;
        while (j < text_.size() && digits < max && hex_value(text_[j]) >= 0) {
          code = code * 16 + static_cast<std::uint64_t>(hex_value(text_[j]));
          ++j;
          ++digits;
        }
        numeric = digits > 0;
      }
      if (!numeric) {
        // The backslash stays, with the character after it.
        append_char(i, 1, i, i + 1);
        ++i;
        continue;
      }
      if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return reason::invalid_ansi_escape;
      std::string bytes;
      append_utf8(bytes, static_cast<std::uint32_t>(code));
      for (char b : bytes) {
        word.value.push_back(b);
        word.spans.push_back({i, j});
      }
      i = j;
      continue;
    }
    if (q == Q::dbl) {
      if (c == '"') {
        if (ps && at(i + 1, '"')) {
          append_char(i, 1, i, i + 2);
          i += 2;
          continue;
        }
        q = Q::none;
        ++i;
        continue;
      }
      if (posix() && c == '\\') {
        if (i + 1 >= text_.size()) return reason::ends_in_escape;
        char e = text_[i + 1];
        if (e == '\0') return reason::nul;
        if (e == '\n') {
          i += 2;
          continue;
        }
        if (e == '"' || e == '$' || e == '\\' || e == '`') {
          append_char(i + 1, 1, i, i + 2);
          i += 2;
          continue;
        }
        append_char(i, 1, i, i + 1);
        ++i;
        continue;
      }
      if (ps && c == '`') {
        if (i + 1 >= text_.size()) return reason::ends_in_escape;
        goto powershell_escape;
      }
      if (!delimiter && (posix() || ps) && c == '$') {
        DollarRead d = read_dollar(i, true);
        if (!d.error.empty()) return d.error;
        if (d.found) {
          add_part(i, d.end, std::move(d.expansion), ps);
          i = d.end;
          continue;
        }
      }
      if (!delimiter && posix() && c == '`') {
        auto close = find_backquote_end(i + 1, text_.size());
        if (!close) return reason::unterminated_backtick;
        ShellExpansion e;
        e.kind = ExpansionKind::command_substitution;
        e.inner_start = i + 1;
        e.inner_end = *close;
        e.backquoted = true;
        add_part(i, *close + 1, std::move(e), false);
        i = *close + 1;
        continue;
      }
      if (!delimiter && cmd && c == '%') goto cmd_percent;
      if (c == '~' && ps && !delimiter && word.value.empty() && tilde_may_expand(i + 1)) {
        ShellExpansion e;
        e.kind = ExpansionKind::home;
        add_part(i, i + 1, std::move(e), false);
        ++i;
        continue;
      }
      if ((ps || cmd) && is_glob_char(c)) word.glob_stars.push_back(word.value.size());
      {
        std::size_t n = char_length(i);
        append_char(i, n, i, i + n);
        i += n;
      }
      continue;
    }
    // Unquoted.
    if (word_ends(c)) break;
    if (posix()) {
      if (c == '\'') {
        word.quoted = true;
        q = Q::single;
        ++i;
        continue;
      }
      if (c == '"') {
        word.quoted = true;
        q = Q::dbl;
        ++i;
        continue;
      }
      if (c == '$' && at(i + 1, '"') && !delimiter && bash_reading()) {
        // bash reads $"..." as a double-quoted string; dash keeps the "$".
        note_difference();
        word.quoted = true;
        q = Q::dbl;
        i += 2;
        continue;
      }
      if (c == '$' && at(i + 1, '\'') && !delimiter) {
        if (bash_reading()) {
          note_difference();
          word.quoted = true;
          q = Q::ansi;
          i += 2;
          continue;
        }
        // dash: a literal "$" followed by a single-quoted string.
        append_char(i, 1, i, i + 1);
        ++i;
        continue;
      }
      if (c == '\\') {
        if (Sentence s = take_escaped(); !s.empty()) return s;
        continue;
      }
      if (!delimiter && c == '$') {
        DollarRead d = read_dollar(i, false);
        if (!d.error.empty()) return d.error;
        if (d.found) {
          add_part(i, d.end, std::move(d.expansion), true);
          i = d.end;
          continue;
        }
      }
      if (!delimiter && c == '`') {
        auto close = find_backquote_end(i + 1, text_.size());
        if (!close) return reason::unterminated_backtick;
        ShellExpansion e;
        e.kind = ExpansionKind::command_substitution;
        e.inner_start = i + 1;
        e.inner_end = *close;
        e.backquoted = true;
        add_part(i, *close + 1, std::move(e), true);
        i = *close + 1;
        continue;
      }
      if (!delimiter && c == '~' &&
          (word.value.empty() || (word.value.back() == '=' && word.spans.back().end == i)) &&
          tilde_may_expand(i + 1)) {
        ShellExpansion e;
        e.kind = ExpansionKind::home;
        add_part(i, i + 1, std::move(e), false);
        ++i;
        continue;
      }
      if (is_glob_char(c)) word.glob_stars.push_back(word.value.size());
      if (!delimiter && bash_reading()) {
        // bash expands {a,b} and {a..b}; dash keeps the braces.
        if (c == '{') {
          ++braces_open;
        } else if (braces_open > 0 && (c == ',' || (c == '.' && at(i + 1, '.')))) {
          brace_item = true;
        } else if (c == '}' && braces_open > 0) {
          --braces_open;
          if (brace_item) note_brace_expansion();
        }
      }
      std::size_t n = char_length(i);
      append_char(i, n, i, i + n);
      i += n;
      continue;
    }
    if (ps) {
      if (c == '\'') {
        word.quoted = true;
        q = Q::single;
        ++i;
        continue;
      }
      if (c == '"') {
        word.quoted = true;
        q = Q::dbl;
        ++i;
        continue;
      }
      if (c == '`') {
        if (i + 1 >= text_.size()) return reason::ends_in_escape;
        goto powershell_escape;
      }
      if (c == '@' && (at(i + 1, '\'') || at(i + 1, '"'))) {
        bool handled = false;
        Sentence s = read_here_string(word, i, handled);
        if (!s.empty()) return s;
        if (handled) continue;
      }
      if (!delimiter && c == '$') {
        DollarRead d = read_dollar(i, false);
        if (!d.error.empty()) return d.error;
        if (d.found) {
          add_part(i, d.end, std::move(d.expansion), true);
          i = d.end;
          continue;
        }
      }
      if (!delimiter && c == '~' && word.value.empty() && tilde_may_expand(i + 1)) {
        ShellExpansion e;
        e.kind = ExpansionKind::home;
        add_part(i, i + 1, std::move(e), false);
        ++i;
        continue;
      }
      if (is_glob_char(c)) word.glob_stars.push_back(word.value.size());
      std::size_t n = char_length(i);
      append_char(i, n, i, i + n);
      i += n;
      continue;
    }
    // cmd
    if (c == '"') {
      word.quoted = true;
      q = Q::dbl;
      ++i;
      continue;
    }
    if (c == '^') {
      if (Sentence s = take_escaped(); !s.empty()) return s;
      continue;
    }
    if (!delimiter && c == '%') goto cmd_percent;
    if (is_glob_char(c)) word.glob_stars.push_back(word.value.size());
    {
      std::size_t n = char_length(i);
      append_char(i, n, i, i + n);
      i += n;
    }
    continue;

  powershell_escape: {
    word.quoted = true;
    char e = text_[i + 1];
    if (e == '\0') return reason::nul;
    if (e == '\n') {
      i += 2;
      continue;
    }
    if (e == '\r' && at(i + 2, '\n')) {
      i += 3;
      continue;
    }
    char out = 0;
    bool mapped = true;
    switch (e) {
      case '0':
        out = '\0';
        break;
      case 'a':
        out = '\a';
        break;
      case 'b':
        out = '\b';
        break;
      case 'f':
        out = '\f';
        break;
      case 'n':
        out = '\n';
        break;
      case 'r':
        out = '\r';
        break;
      case 't':
        out = '\t';
        break;
      case 'v':
        out = '\v';
        break;
      default:
        mapped = false;
    }
    if (mapped) {
      word.value.push_back(out);
      word.spans.push_back({i, i + 2});
      i += 2;
      continue;
    }
    if (e == '*') word.glob_stars.push_back(word.value.size());
    std::size_t n = char_length(i + 1);
    append_char(i + 1, n, i, i + 1 + n);
    i += 1 + n;
    continue;
  }

  cmd_percent: {
    std::size_t j = i + 1;
    while (j < text_.size() && is_name_char(text_[j])) ++j;
    if (j > i + 1 && j < text_.size() && text_[j] == '%' && is_name_start(text_[i + 1])) {
      ShellExpansion e;
      e.kind = ExpansionKind::parameter;
      e.name = std::string(text_.substr(i + 1, j - i - 1));
      add_part(i, j + 1, std::move(e), true);
      i = j + 1;
      continue;
    }
    append_char(i, 1, i, i + 1);
    ++i;
    continue;
  }
  }
  word.end = pos_;
  return {};
}

LexResult Lexer::run() {
  LexResult result;
  bool awaiting = false;
  bool awaiting_strip = false;
  bool after_comma = false;
  bool command_position = true;
  const bool ps = dialect_ == ShellDialect::powershell;
  const bool cmd = dialect_ == ShellDialect::cmd;
  auto finish = [&](Sentence s) -> LexResult {
    result.reason = s;
    result.reading_differs = differs_;
    result.brace_expansion = brace_expansion_;
    result.bash_word_differs = bash_word_differs_;
    return std::move(result);
  };
  auto add_token = [&](TokenKind kind, std::size_t start, std::size_t end, int code) {
    ShellToken t;
    t.kind = kind;
    t.start = start;
    t.end = end;
    t.kind_code = code;
    result.tokens.push_back(std::move(t));
  };
  while (true) {
    if (pos_ >= text_.size()) {
      if (awaiting || !pending_.empty()) return finish(reason::heredoc_delimiter);
      return finish({});
    }
    char c = text_[pos_];
    if (c == '\0') return finish(reason::nul);
    if (c == ' ' || c == '\t' || (c == '\r' && !posix())) {
      ++pos_;
      continue;
    }
    if (posix() && c == '\\' && at(pos_ + 1, '\n')) {
      pos_ += 2;
      continue;
    }
    if (ps && c == '`' && at(pos_ + 1, '\n')) {
      pos_ += 2;
      continue;
    }
    if (ps && c == '`' && at(pos_ + 1, '\r') && at(pos_ + 2, '\n')) {
      pos_ += 3;
      continue;
    }
    if (c == '\n') {
      if (awaiting) return finish(reason::heredoc_delimiter);
      std::size_t lf = pos_;
      ++pos_;
      if (!pending_.empty()) {
        Sentence s = read_here_document_bodies(result);
        if (!s.empty()) return finish(s);
      }
      if (!after_comma) add_token(TokenKind::op, lf, lf + 1, op::newline);
      command_position = true;
      continue;
    }
    if (c == '#' && !cmd) {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      continue;
    }
    if (ps && c == '<' && at(pos_ + 1, '#')) {
      std::size_t close = text_.find("#>", pos_ + 2);
      if (close == std::string_view::npos) return finish(reason::ps_block_comment);
      pos_ = close + 2;
      continue;
    }
    // Redirection, with an optional descriptor prefix.
    {
      std::size_t j = pos_;
      while (j < text_.size() && is_digit(text_[j])) ++j;
      if (j == pos_ && ps && c == '*' && at(j + 1, '>')) ++j;
      int kind = -1;
      std::size_t len = 0;
      auto match = [&](std::string_view s, int k) {
        if (kind < 0 && text_.substr(j, s.size()) == s) {
          kind = k;
          len = s.size();
        }
      };
      if (posix()) {
        match("<<-", redir::heredoc_strip);
        if (bash_reading()) match("<<<", redir::here_string);
        match("<<", redir::heredoc);
        match("<&", redir::input);
        match("<>", redir::read_write);
        match("<", redir::input);
        if (bash_reading()) {
          match("&>>", redir::append);
          match("&>", redir::output);
        }
        match(">>", redir::append);
        match(">&", redir::duplicate);
        match(">|", redir::output);
        match(">", redir::output);
      } else {
        match("<&", redir::input);
        match("<", redir::input);
        match(">>", redir::append);
        match(">&", redir::duplicate);
        match(">", redir::output);
      }
      if (kind >= 0) {
        if (awaiting) return finish(reason::heredoc_delimiter);
        if (posix() && (kind == redir::here_string || text_[j] == '&')) note_difference();
        add_token(TokenKind::redirection, pos_, j + len, kind);
        pos_ = j + len;
        if (kind == redir::heredoc || kind == redir::heredoc_strip) {
          awaiting = true;
          awaiting_strip = kind == redir::heredoc_strip;
        }
        continue;
      }
    }
    // Control operators.
    {
      int kind = -1;
      std::size_t len = 0;
      auto match = [&](std::string_view s, int k) {
        if (kind < 0 && text_.substr(pos_, s.size()) == s) {
          kind = k;
          len = s.size();
        }
      };
      if (posix()) {
        match(";;&", op::case_end);
        match(";;", op::case_end);
        match(";&", op::case_end);
        match(";", op::semicolon);
      } else if (ps) {
        match(";", op::semicolon);
      }
      match("&&", op::and_if);
      match("||", op::or_if);
      match("|", op::pipe);
      match("&", cmd ? op::semicolon : op::background);
      match("(", op::open_paren);
      match(")", op::close_paren);
      if (kind >= 0) {
        if (awaiting) return finish(reason::heredoc_delimiter);
        add_token(TokenKind::op, pos_, pos_ + len, kind);
        pos_ += len;
        after_comma = false;
        command_position = true;
        continue;
      }
    }
    if (ps && c == '{') {
      std::size_t close = 0;
      Sentence s = scan_nested(pos_, NestMode::script_block, 0, false, close);
      if (!s.empty()) return finish(s);
      add_token(TokenKind::block, pos_, close + 1, 0);
      pos_ = close + 1;
      after_comma = false;
      continue;
    }
    if (ps && c == ',') {
      add_token(TokenKind::comma, pos_, pos_ + 1, 0);
      ++pos_;
      after_comma = true;
      continue;
    }
    // In bash a word that may be an assignment and begins with NAME[ runs to
    // the matching "]", spaces and operators included; dash ends it at the
    // first blank or operator.
    std::size_t subscript_open = 0;
    if (bash_reading() && command_position && !awaiting && detail::is_name_start(c)) {
      std::size_t j = pos_ + 1;
      while (j < text_.size() && detail::is_name_char(text_[j])) ++j;
      if (at(j, '[')) subscript_open = j - pos_ + 1;
    }
    ShellToken t;
    t.kind = TokenKind::word;
    Sentence s = lex_word(t.word, awaiting);
    if (!s.empty()) return finish(s);
    if (subscript_open && t.word.value.find(']', subscript_open) == std::string::npos) note_bash_word_difference();
    if (posix() && !awaiting) {
      std::size_t eq = t.word.value.find('=');
      command_position = eq != std::string::npos && eq > 0 &&
                         detail::is_name(std::string_view(t.word.value).substr(0, eq)) &&
                         (t.word.parts.empty() || eq < t.word.parts[0].value_start);
    }
    t.word.after_comma = after_comma;
    after_comma = false;
    t.start = t.word.start;
    t.end = t.word.end;
    if (awaiting) {
      pending_.push_back({t.word.value, t.word.start, awaiting_strip, t.word.quoted});
      awaiting = false;
    }
    result.tokens.push_back(std::move(t));
  }
}

}  // namespace detail

LexResult lex_command_line(std::string_view text, ShellDialect dialect, PosixReading reading) {
  Lexer lexer(text, dialect, reading);
  return lexer.run();
}

bool words_start_with(const std::vector<const ShellWord*>& words,
                      const std::vector<std::string_view>& texts) {
  if (words.size() < texts.size()) return false;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!words[i]->parts.empty() || words[i]->value != texts[i]) return false;
  return true;
}

}  // namespace fernquill::guard
