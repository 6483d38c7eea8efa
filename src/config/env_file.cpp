#include "config/env_file.h"

#include <map>
#include <optional>

#include "base/error.h"

namespace fernquill::config {
namespace {

using base::Error;
using base::ErrorKind;

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class Parser {
 public:
  Parser(std::string_view text, const base::Environment& env) : text_(text), env_(env) {}

  EnvEntries run() {
    EnvEntries entries;
    while (!at_end()) {
      skip_blanks();
      if (at_end()) break;
      if (peek() == '\n') {
        advance();
        continue;
      }
      if (peek() == '#') {
        skip_to_line_end();
        continue;
      }
      auto [key, value] = entry();
      earlier_.insert_or_assign(key, value);
      entries.emplace_back(std::move(key), std::move(value));
    }
    return entries;
  }

 private:
  std::pair<std::string, std::string> entry() {
    if (text_.substr(pos_).starts_with("export ")) {
      pos_ += 7;
      skip_blanks();
    }
    std::string key;
    while (!at_end() && is_key_char(peek())) key += advance();
    if (key.empty()) fail();
    skip_blanks();
    if (at_end() || peek() != '=') fail();
    advance();
    skip_blanks();
    std::string value;
    if (!at_end() && peek() == '\'') {
      value = single_quoted();
      finish_line();
    } else if (!at_end() && peek() == '"') {
      value = double_quoted();
      finish_line();
    } else {
      value = unquoted();
    }
    return {std::move(key), std::move(value)};
  }

  std::string single_quoted() {
    advance();
    std::string value;
    while (true) {
      if (at_end()) fail();
      const char c = advance();
      if (c == '\'') return value;
      value += c;
    }
  }

  std::string double_quoted() {
    advance();
    std::string value;
    while (true) {
      if (at_end()) fail();
      const char c = advance();
      if (c == '"') return value;
      if (c == '\\') {
        if (at_end()) fail();
        const char escaped = advance();
        switch (escaped) {
          case 'n': value += '\n'; break;
          case 'r': value += '\r'; break;
          case 't': value += '\t'; break;
          case '\\':
          case '"':
          case '\'':
          case '$': value += escaped; break;
          case '\n': break;  // line continuation
          default: fail();
        }
      } else if (c == '$') {
        value += substitution();
      } else {
        value += c;
      }
    }
  }

  std::string unquoted() {
    std::string value;
    while (!at_end() && peek() != '\n') {
      const char c = peek();
      if (c == '#' && (value.empty() || is_blank_char(value.back()))) {
        skip_to_line_end();
        break;
      }
      advance();
      if (c == '\\') {
        if (at_end() || peek() == '\n') fail();
        value += advance();
      } else if (c == '$') {
        value += substitution();
      } else if (c == '"' || c == '\'') {
        fail();  // a quote inside an unquoted value is malformed
      } else {
        value += c;
      }
    }
    while (!value.empty() && is_blank_char(value.back())) value.pop_back();
    return value;
  }

  // After "$": a name, or a braced name; a lone "$" stays literal.
  std::string substitution() {
    std::string name;
    if (!at_end() && peek() == '{') {
      advance();
      while (!at_end() && peek() != '}') {
        if (!is_name_char(peek())) fail();
        name += advance();
      }
      if (at_end()) fail();
      advance();
    } else {
      while (!at_end() && is_name_char(peek())) name += advance();
      if (name.empty()) return "$";
    }
    if (auto value = env_.get(name)) return *value;
    if (const auto it = earlier_.find(name); it != earlier_.end()) return it->second;
    return "";
  }

  // After a quoted value only blanks and a comment may follow on the line.
  void finish_line() {
    skip_blanks();
    if (at_end()) return;
    if (peek() == '#') {
      skip_to_line_end();
      return;
    }
    if (peek() != '\n') fail();
    advance();
  }

  [[noreturn]] void fail() const {
    throw Error("malformed line " + std::to_string(line_), ErrorKind::invalid_data);
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  char advance() {
    const char c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }
  void skip_blanks() {
    while (!at_end() && is_blank_char(peek())) advance();
  }
  void skip_to_line_end() {
    while (!at_end() && peek() != '\n') advance();
  }

  std::string_view text_;
  const base::Environment& env_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::map<std::string, std::string, std::less<>> earlier_;
};

}  // namespace

EnvEntries parse_env_file(std::string_view text, const base::Environment& env) {
  return Parser(text, env).run();
}

}  // namespace fernquill::config
