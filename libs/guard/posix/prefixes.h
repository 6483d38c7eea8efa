#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/lexer/tokens.h"
#include "guard/paths/facts.h"
#include "guard/paths/shell_state.h"
#include "guard/syntax/effects.h"

namespace fernquill::guard {

struct OptionSpec {
  std::string_view value_letters;
  std::vector<std::string_view> value_long_names;
  bool mode_words = false;
};

struct ParsedOptions {
  std::string short_options;
  std::vector<std::string> long_options;
  Words operands;
  bool help_or_version = false;
};

ParsedOptions scan_command_options(const Words& args, const OptionSpec& spec);
bool has_option(const ParsedOptions& options, char letter, std::string_view long_name);

struct Assignment {
  std::string name;
  std::size_t value_offset = 0;
};

std::optional<Assignment> parse_assignment(const ShellWord& word);

struct EnvOperation {
  enum class Kind { set, clear, unset } kind = Kind::set;
  std::string name;
  PathFact fact;
  std::vector<std::string> kept;
};

// Consumes the leading assignment words from `from`; returns how many.
std::size_t collect_assignments(const Words& words, std::size_t from, const ShellState& state,
                                std::vector<EnvOperation>& operations);

struct SplitStringRequest {
  const ShellWord* option_word = nullptr;
  const ShellWord* value_word = nullptr;
  std::size_t value_offset = 0;
};

struct PrefixScan {
  CandidateList working_directory;
  std::vector<EnvOperation> env_operations;
  bool split = false;
  SplitStringRequest split_request;
  Words words;  // command: the command and its arguments; split: the words after the value
  bool direct = true;
  // A wrapper starts a shell that reads its commands from standard input
  // (sudo -s or sudo -i without a command).
  bool shell_reads_input = false;
};

PrefixScan peel_prefixes(const Words& words, const ShellState& state);

struct RebuiltCommandLine {
  std::string text;
  std::vector<Span> positions;
};

std::optional<RebuiltCommandLine> rebuild_with_split_string(const SplitStringRequest& request, std::string_view text,
                                                            const Words& all_words);

}  // namespace fernquill::guard
