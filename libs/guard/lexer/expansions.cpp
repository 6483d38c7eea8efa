#include "guard/lexer/lexer_state.h"

namespace fernquill::guard::detail {

namespace {
constexpr unsigned max_expansion_depth = 23;
}

ShellExpansion read_braced_parameter(std::string_view braced) {
  ShellExpansion e;
  e.kind = ExpansionKind::opaque;
  if (braced.empty() || !is_name_start(braced[0])) return e;
  std::size_t n = 1;
  while (n < braced.size() && is_name_char(braced[n])) ++n;
  std::string_view rest = braced.substr(n);
  if (rest.empty()) {
    e.kind = ExpansionKind::parameter;
  } else if (rest.substr(0, 2) == ":?") {
    e.kind = ExpansionKind::parameter;
    e.modifier = ParameterModifier::required;
  } else if (rest.substr(0, 2) == ":-") {
    e.kind = ExpansionKind::parameter;
    e.modifier = ParameterModifier::default_value;
    e.default_word = std::string(rest.substr(2));
  } else {
    return e;
  }
  e.name = std::string(braced.substr(0, n));
  return e;
}

DollarRead Lexer::read_dollar(std::size_t dollar, bool in_double_quotes) {
  DollarRead r;
  std::size_t i = dollar + 1;
  if (i >= text_.size()) return r;
  char c = text_[i];
  auto parameter = [&](std::size_t name_end) {
    r.found = true;
    r.expansion.kind = ExpansionKind::parameter;
    r.expansion.name = std::string(text_.substr(i, name_end - i));
    r.end = name_end;
  };
  if (posix() && (c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@' ||
                  (c >= '0' && c <= '9'))) {
    parameter(i + 1);
    return r;
  }
  if (is_name_start(c)) {
    std::size_t j = i + 1;
    while (j < text_.size() && is_name_char(text_[j])) ++j;
    if (dialect_ == ShellDialect::powershell && j + 1 < text_.size() && text_[j] == ':' &&
        is_name_start(text_[j + 1])) {
      j += 2;
      while (j < text_.size() && is_name_char(text_[j])) ++j;
    }
    parameter(j);
    return r;
  }
  if (c == '(') {
    if (posix() && at(i + 1, '(')) {
      std::size_t inner = 0;
      Sentence s = scan_nested(i + 1, NestMode::parenthesis, 0, false, inner);
      if (s.empty() && at(inner + 1, ')')) {
        r.found = true;
        r.expansion.kind = ExpansionKind::opaque;
        Sentence cs = collect_substitutions(i + 2, inner, true, r.expansion.substitutions);
        if (!cs.empty()) {
          r.error = cs;
          return r;
        }
        r.end = inner + 2;
        return r;
      }
    }
    std::size_t close = 0;
    Sentence s = scan_nested(i, NestMode::parenthesis, 0, false, close);
    if (!s.empty()) {
      r.error = s;
      return r;
    }
    r.found = true;
    r.expansion.kind = ExpansionKind::command_substitution;
    r.expansion.inner_start = i + 1;
    r.expansion.inner_end = close;
    r.end = close + 1;
    return r;
  }
  if (c == '{') {
    std::size_t close = 0;
    Sentence s = scan_nested(i, NestMode::brace, 0, in_double_quotes, close);
    if (!s.empty()) {
      r.error = s;
      return r;
    }
    r.found = true;
    r.end = close + 1;
    std::string_view braced = text_.substr(i + 1, close - i - 1);
    if (posix()) {
      // ${name:} is an error for dash and an empty substring for bash.
      if (braced.size() >= 2 && braced.back() == ':') {
        std::string_view head = braced.substr(0, braced.size() - 1);
        bool digits = head.find_first_not_of("0123456789") == std::string_view::npos;
        bool special = head.size() == 1 && std::string_view("!#$*-?@").find(head[0]) != std::string_view::npos;
        if (is_name(head) || digits || special) {
          if (!bash_reading()) {
            r.error = reason::boundaries;
            return r;
          }
          note_difference();
        }
      }
      r.expansion = read_braced_parameter(braced);
      Sentence cs = collect_substitutions(i + 1, close, in_double_quotes, r.expansion.substitutions);
      if (!cs.empty()) r.error = cs;
    } else if (dialect_ == ShellDialect::powershell) {
      r.expansion.kind = ExpansionKind::parameter;
      r.expansion.name = std::string(braced);
    } else {
      r.expansion.kind = ExpansionKind::opaque;
    }
    return r;
  }
  return r;
}

Sentence Lexer::scan_nested(std::size_t open, NestMode mode, unsigned depth, bool in_double_quotes,
                            std::size_t& close) {
  if (depth > max_expansion_depth) return reason::expansion_nesting;
  enum class Q { none, single, dbl } q = Q::none;
  const bool ps = dialect_ == ShellDialect::powershell;
  const char escape = ps ? '`' : '\\';
  const char closing = mode == NestMode::parenthesis ? ')' : '}';
  std::vector<PendingHereDocument> queue;
  std::size_t i = open + 1;
  while (i < text_.size()) {
    char c = text_[i];
    if (q != Q::single && c == escape && dialect_ != ShellDialect::cmd) {
      i += 2;
      continue;
    }
    if (q == Q::single) {
      if (c == '\'') {
        if (ps && at(i + 1, '\'')) {
          i += 2;
          continue;
        }
        q = Q::none;
      }
      ++i;
      continue;
    }
    if (q == Q::dbl && c == '"') {
      if (ps && at(i + 1, '"')) {
        i += 2;
        continue;
      }
      q = Q::none;
      ++i;
      continue;
    }
    if (q == Q::none) {
      if (posix() && c == '$' && at(i + 1, '\'')) {
        if (bash_reading()) {
          note_difference();
          std::size_t j = i + 2;
          while (j < text_.size() && text_[j] != '\'') j += text_[j] == '\\' ? std::size_t{2} : std::size_t{1};
          if (j >= text_.size()) return reason::unterminated_quote;
          i = j + 1;
          continue;
        }
        ++i;  // dash: "$" then an ordinary single-quoted string
        continue;
      }
      if (c == '\'' && !(mode == NestMode::brace && in_double_quotes)) {
        q = Q::single;
        ++i;
        continue;
      }
      if (c == '"') {
        q = Q::dbl;
        ++i;
        continue;
      }
    }
    // Outside single quotes.
    if (c == '$' && at(i + 1, '(')) {
      std::size_t inner = 0;
      Sentence s = scan_nested(i + 1, NestMode::parenthesis, depth + 1, q == Q::dbl, inner);
      if (!s.empty()) return s;
      i = inner + 1;
      continue;
    }
    if (c == '$' && at(i + 1, '{')) {
      std::size_t inner = 0;
      Sentence s = scan_nested(i + 1, NestMode::brace, depth + 1, q == Q::dbl, inner);
      if (!s.empty()) return s;
      i = inner + 1;
      continue;
    }
    if (posix() && c == '`') {
      auto end = find_backquote_end(i + 1, text_.size());
      if (!end) return reason::unterminated_backtick;
      i = *end + 1;
      continue;
    }
    if (q == Q::dbl) {
      ++i;
      continue;
    }
    // Outside any quote.
    if (mode != NestMode::brace && c == '(') {
      std::size_t inner = 0;
      Sentence s = scan_nested(i, NestMode::parenthesis, depth + 1, false, inner);
      if (!s.empty()) return s;
      i = inner + 1;
      continue;
    }
    if (ps && mode != NestMode::brace) {
      if (c == '{') {
        std::size_t inner = 0;
        Sentence s = scan_nested(i, NestMode::script_block, depth + 1, false, inner);
        if (!s.empty()) return s;
        i = inner + 1;
        continue;
      }
      if (c == '@' && (at(i + 1, '\'') || at(i + 1, '"'))) {
        // A here-string when the rest of the line is blank.
        ShellWord scratch;
        std::size_t p = i;
        bool handled = false;
        Sentence s = read_here_string(scratch, p, handled);
        if (!s.empty()) return s;
        if (handled) {
          i = p;
          continue;
        }
      }
      if (c == '<' && at(i + 1, '#')) {
        std::size_t end = text_.find("#>", i + 2);
        if (end == std::string_view::npos) return reason::ps_block_comment;
        i = end + 2;
        continue;
      }
    }
    if (mode != NestMode::brace && c == '#' && i > 0) {
      char prev = text_[i - 1];
      bool starts_comment = prev == '\t' || prev == '\n' || prev == '\f' || prev == '\r' || prev == ' ' ||
                            prev == '&' || prev == '(' || prev == ';' || prev == '|' ||
                            (ps && (prev == ',' || prev == '{' || prev == '}'));
      if (starts_comment) {
        while (i < text_.size() && text_[i] != '\n') ++i;
        continue;
      }
    }
    if (posix() && mode == NestMode::parenthesis && c == '<' && at(i + 1, '<')) {
      if (at(i + 2, '<')) {
        i += 3;
        continue;
      }
      bool strip = at(i + 2, '-');
      std::size_t j = i + (strip ? 3 : 2);
      while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t')) ++j;
      std::size_t saved = pos_;
      pos_ = j;
      ShellWord delimiter;
      Sentence s = lex_word(delimiter, true);
      std::size_t after = pos_;
      pos_ = saved;
      if (!s.empty()) return s;
      if (after == j) return reason::heredoc_delimiter;
      queue.push_back({delimiter.value, j, strip, delimiter.quoted});
      i = after;
      continue;
    }
    if (c == '\n') {
      std::size_t body = i + 1;
      for (const auto& h : queue) {
        std::size_t ts = 0;
        std::size_t te = 0;
        Sentence s = find_here_document_end(text_, body, h.delimiter, h.strip_tabs, ts, te);
        if (!s.empty()) return s;
        body = te;
      }
      queue.clear();
      i = body;
      continue;
    }
    if (c == closing) {
      if (!queue.empty()) return reason::nested_heredoc;
      close = i;
      return {};
    }
    ++i;
  }
  return mode == NestMode::script_block ? reason::ps_script_block : reason::unterminated_expansion;
}

Sentence Lexer::collect_substitutions(std::size_t start, std::size_t end, bool double_quoted,
                                      std::vector<Substitution>& out) {
  bool dq = double_quoted;
  std::size_t i = start;
  while (i < end) {
    char c = text_[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '"') {
      dq = !dq;
      ++i;
      continue;
    }
    if (!double_quoted && !dq && c == '\'') {
      std::size_t j = text_.find('\'', i + 1);
      i = j == std::string_view::npos || j >= end ? end : j + 1;
      continue;
    }
    if (!double_quoted && !dq && c == '$' && at(i + 1, '\'')) {
      std::size_t j = i + 2;
      while (j < end && text_[j] != '\'') j += text_[j] == '\\' ? std::size_t{2} : std::size_t{1};
      i = j + 1;
      continue;
    }
    if (c == '`') {
      auto close = find_backquote_end(i + 1, end);
      if (!close) return reason::unterminated_backtick;
      out.push_back({true, i + 1, *close});
      i = *close + 1;
      continue;
    }
    if (c == '$') {
      DollarRead d = read_dollar(i, dq);
      if (!d.error.empty()) return d.error;
      if (!d.found) {
        ++i;
        continue;
      }
      if (d.expansion.kind == ExpansionKind::command_substitution)
        out.push_back({false, d.expansion.inner_start, d.expansion.inner_end});
      for (const auto& s : d.expansion.substitutions) out.push_back(s);
      i = d.end;
      continue;
    }
    ++i;
  }
  return {};
}

Sentence find_here_document_end(std::string_view text, std::size_t body_start, std::string_view delimiter,
                                bool strip_tabs, std::size_t& term_start, std::size_t& term_end) {
  std::size_t line = body_start;
  while (line <= text.size()) {
    std::size_t nl = text.find('\n', line);
    std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t content = line;
    if (strip_tabs)
      while (content < line_end && text[content] == '\t') ++content;
    if (text.substr(content, line_end - content) == delimiter) {
      term_start = line;
      term_end = nl == std::string_view::npos ? text.size() : nl + 1;
      return {};
    }
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return reason::heredoc_terminator;
}

Sentence Lexer::read_here_document_bodies(LexResult& result) {
  std::vector<PendingHereDocument> pending = std::move(pending_);
  pending_.clear();
  for (const auto& h : pending) {
    std::size_t body = pos_;
    std::size_t ts = 0;
    std::size_t te = 0;
    Sentence s = find_here_document_end(text_, body, h.delimiter, h.strip_tabs, ts, te);
    if (!s.empty()) return s;
    if (!h.quoted) {
      std::vector<Substitution> found;
      std::size_t i = body;
      while (i < ts) {
        char c = text_[i];
        if (c == '\\' && i + 1 < ts &&
            (text_[i + 1] == '$' || text_[i + 1] == '\\' || text_[i + 1] == '`' || text_[i + 1] == '\n')) {
          i += 2;
          continue;
        }
        if (c == '$') {
          DollarRead d = read_dollar(i, true);
          if (!d.error.empty()) return d.error;
          if (d.found) {
            if (d.end > ts) return reason::heredoc_expansion;
            if (d.expansion.kind == ExpansionKind::command_substitution)
              found.push_back({false, d.expansion.inner_start, d.expansion.inner_end});
            for (const auto& sub : d.expansion.substitutions) found.push_back(sub);
            i = d.end;
            continue;
          }
        }
        if (c == '`') {
          auto close = find_backquote_end(i + 1, ts);
          if (!close) return reason::heredoc_backtick;
          found.push_back({true, i + 1, *close});
          i = *close + 1;
          continue;
        }
        ++i;
      }
      if (!found.empty()) result.here_documents[h.delimiter_start] = std::move(found);
    }
    pos_ = te;
  }
  return {};
}

}  // namespace fernquill::guard::detail
