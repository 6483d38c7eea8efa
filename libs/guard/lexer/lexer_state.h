#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/dialect.h"
#include "guard/lexer/tokens.h"

namespace fernquill::guard::detail {

struct PendingHereDocument {
  std::string delimiter;
  std::size_t delimiter_start = 0;
  bool strip_tabs = false;
  bool quoted = false;
};

enum class NestMode { parenthesis, brace, script_block };

// What read_dollar found at a "$".
struct DollarRead {
  bool found = false;
  ShellExpansion expansion;
  std::size_t end = 0;
  Sentence error;
};

// Shared cursor of the lexer, the expansion reader and the nested scanner.
class Lexer {
 public:
  Lexer(std::string_view text, ShellDialect dialect, PosixReading reading)
      : text_(text), dialect_(dialect), reading_(reading) {}

  LexResult run();

  // Reads one word at pos_; delimiter mode for here-document delimiters.
  Sentence lex_word(ShellWord& word, bool delimiter);
  DollarRead read_dollar(std::size_t dollar, bool in_double_quotes);
  Sentence scan_nested(std::size_t open, NestMode mode, unsigned depth, bool in_double_quotes,
                       std::size_t& close);
  Sentence collect_substitutions(std::size_t start, std::size_t end, bool double_quoted,
                                 std::vector<Substitution>& out);
  Sentence read_here_document_bodies(LexResult& result);

  bool posix() const { return dialect_ == ShellDialect::posix; }
  bool bash_reading() const { return posix() && reading_ == PosixReading::bash; }
  void note_difference() { differs_ = true; }
  void note_brace_expansion() { brace_expansion_ = differs_ = true; }
  void note_bash_word_difference() { bash_word_differs_ = differs_ = true; }

 private:
  bool at(std::size_t i, char c) const { return i < text_.size() && text_[i] == c; }
  bool word_ends(char c) const;
  bool is_glob_char(char c) const;
  bool tilde_may_expand(std::size_t after) const;
  std::size_t char_length(std::size_t i) const;
  void append_source(ShellWord& word, std::size_t from, std::size_t to);
  Sentence read_here_string(ShellWord& word, std::size_t& pos, bool& handled);
  std::optional<std::size_t> find_backquote_end(std::size_t from, std::size_t limit) const;

  std::string_view text_;
  ShellDialect dialect_;
  PosixReading reading_;
  std::size_t pos_ = 0;
  bool differs_ = false;
  bool brace_expansion_ = false;
  bool bash_word_differs_ = false;
  std::vector<PendingHereDocument> pending_;

  friend Sentence find_here_document_end(std::string_view, std::size_t, std::string_view, bool,
                                         std::size_t&, std::size_t&);
};

Sentence find_here_document_end(std::string_view text, std::size_t body_start,
                                std::string_view delimiter, bool strip_tabs, std::size_t& term_start,
                                std::size_t& term_end);

ShellExpansion read_braced_parameter(std::string_view braced);

inline bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
inline bool is_name(std::string_view s) {
  if (s.empty() || !is_name_start(s[0])) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

}  // namespace fernquill::guard::detail
