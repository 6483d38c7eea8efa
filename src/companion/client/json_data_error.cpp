#include "companion/client/json_data_error.h"

#include <fmt/format.h>

namespace fernquill::companion {

JsonDataError::JsonDataError(Category category, std::size_t line, std::size_t column)
    : SummarizedError(fmt::format("invalid JSON data ({} at line {}, column {})", json_error_category_name(category), line,
                              column),
                  base::ErrorKind::invalid_data),
      category_(category),
      line_(line),
      column_(column) {}

std::string_view json_error_category_name(JsonDataError::Category category) noexcept {
  switch (category) {
    case JsonDataError::Category::io:
      return "Io";
    case JsonDataError::Category::syntax:
      return "Syntax";
    case JsonDataError::Category::data:
      return "Data";
    case JsonDataError::Category::eof:
      return "Eof";
  }
  return "Syntax";
}

JsonDataError json_syntax_error_at(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  const auto category = offset >= text.size() ? JsonDataError::Category::eof : JsonDataError::Category::syntax;
  return JsonDataError(category, line, column + 1);
}

}  // namespace fernquill::companion
