#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "guard/reasons.h"

namespace fernquill::guard {

// A half-open byte range of source text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// A command text to assess later: inside $( ), between backquotes, or in a
// here-document body. Backquoted text still holds its backslash escapes.
struct Substitution {
  bool backquoted = false;
  std::size_t start = 0;
  std::size_t end = 0;
};

enum class ExpansionKind : std::uint8_t { parameter, home, command_substitution, opaque };
enum class ParameterModifier : std::uint8_t { none, required, default_value };

struct ShellExpansion {
  ExpansionKind kind = ExpansionKind::opaque;
  // parameter
  std::string name;
  ParameterModifier modifier = ParameterModifier::none;
  std::string default_word;
  // command substitution
  std::size_t inner_start = 0;
  std::size_t inner_end = 0;
  bool backquoted = false;
  // command substitutions found inside the expansion
  std::vector<Substitution> substitutions;
};

struct WordPart {
  ShellExpansion expansion;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  bool unquoted = false;
};

// One word after quote removal; every byte of `value` carries its source span.
struct ShellWord {
  std::string value;
  std::vector<Span> spans;
  std::vector<WordPart> parts;
  // Offsets in `value` of the characters that act as wildcards: "*", and
  // "?" and "[" too, which match names just as well.
  std::vector<std::size_t> glob_stars;
  std::size_t start = 0;
  std::size_t end = 0;
  bool quoted = false;
  bool after_comma = false;

  bool fully_literal() const { return parts.empty(); }
  bool plain() const { return parts.empty() && !quoted; }
  bool literal() const { return parts.empty() && glob_stars.empty(); }
};

enum class TokenKind : std::uint8_t { word, block, op, redirection, comma };

namespace op {
inline constexpr int semicolon = 0;
inline constexpr int newline = 1;
inline constexpr int and_if = 2;
inline constexpr int or_if = 3;
inline constexpr int pipe = 4;
inline constexpr int background = 5;
inline constexpr int open_paren = 6;
inline constexpr int close_paren = 7;
inline constexpr int case_end = 8;
}  // namespace op

namespace redir {
inline constexpr int heredoc = 0;
inline constexpr int heredoc_strip = 1;
inline constexpr int input = 2;
inline constexpr int read_write = 3;
inline constexpr int output = 4;
inline constexpr int append = 5;
inline constexpr int duplicate = 6;
inline constexpr int here_string = 8;
}  // namespace redir

struct ShellToken {
  TokenKind kind = TokenKind::word;
  std::size_t start = 0;
  std::size_t end = 0;
  int kind_code = 0;  // operator or redirection kind
  ShellWord word;     // for word tokens

  bool is_op(int code) const { return kind == TokenKind::op && kind_code == code; }
  bool is_plain_word(std::string_view text) const {
    return kind == TokenKind::word && word.plain() && word.value == text;
  }
};

// How a POSIX text is read. The remote shell may be bash or dash; the two
// differ on $'...', &>, &>> and <<<.
enum class PosixReading : std::uint8_t { bash, dash };

struct LexResult {
  std::vector<ShellToken> tokens;
  std::map<std::size_t, std::vector<Substitution>> here_documents;
  Sentence reason;
  // The bash reading met a construct that dash reads differently.
  bool reading_differs = false;
  // The bash reading met a word that bash brace-expands.
  bool brace_expansion = false;
  // The bash reading met a word whose end bash finds elsewhere (NAME[...).
  bool bash_word_differs = false;
};

}  // namespace fernquill::guard
