#pragma once

// A JSON text that could not be read, with where it went wrong. Its message
// names only the category and the position, never the text itself, so it may
// be shown to a client.

#include <cstddef>
#include <string_view>

#include "companion/client/error_summary.h"

namespace fernquill::companion {

class JsonDataError : public SummarizedError {
 public:
  enum class Category { io, syntax, data, eof };

  JsonDataError(Category category, std::size_t line, std::size_t column);

  Category category() const noexcept { return category_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

  std::string summary_part() const override { return message(); }

 private:
  Category category_;
  std::size_t line_;
  std::size_t column_;
};

// "Io", "Syntax", "Data" or "Eof".
std::string_view json_error_category_name(JsonDataError::Category category) noexcept;

// The error for a failed parse of `text` at byte offset `offset` (0-based);
// line and column are counted from 1 over the text's line feeds. An offset at
// or past the end of the text is an unexpected end.
JsonDataError json_syntax_error_at(std::string_view text, std::size_t offset);

}  // namespace fernquill::companion
