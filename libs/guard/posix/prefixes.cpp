#include "guard/posix/prefixes.h"
#include "guard/names.h"

#include <algorithm>

#include "guard/paths/expansion.h"

namespace fernquill::guard {

namespace {

std::size_t literal_prefix_length(const ShellWord& w) {
  return w.parts.empty() ? w.value.size() : w.parts[0].value_start;
}

bool contains(const std::vector<std::string_view>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One option a wrapper read, with its value when it has one.
struct WrapperOption {
  bool is_long = false;
  char letter = 0;
  std::string name;
  const ShellWord* value_word = nullptr;
  std::size_t value_offset = 0;
  bool has_value = false;
};

struct WrapperSpec {
  std::string_view value_letters;
  std::vector<std::string_view> value_longs;
};

// Reads a wrapper's options from words[i]; calls `handle` for each option;
// stops when `handle` returns false. Returns the index of the first word
// after the options.
template <typename Handle>
std::size_t read_wrapper_options(const Words& words, std::size_t i, const WrapperSpec& spec, Handle handle) {
  while (i < words.size()) {
    const ShellWord& w = *words[i];
    if (w.parts.empty() && w.value == "--") return i + 1;
    if (w.value.empty() || w.value == "-" || w.value[0] != '-') return i;
    std::size_t lp = literal_prefix_length(w);
    if (lp == 0) return i;
    std::string_view prefix = std::string_view(w.value).substr(0, lp);
    if (prefix.size() >= 2 && prefix[1] == '-') {
      std::size_t eq = prefix.find('=');
      if (!w.parts.empty() && eq == std::string_view::npos) return i;
      WrapperOption o;
      o.is_long = true;
      o.name = std::string(prefix.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2));
      ++i;
      if (eq != std::string_view::npos) {
        o.has_value = true;
        o.value_word = &w;
        o.value_offset = eq + 1;
      } else if (contains(spec.value_longs, o.name) && i < words.size()) {
        o.has_value = true;
        o.value_word = words[i];
        o.value_offset = 0;
        ++i;
      }
      if (!handle(o)) return i;
      continue;
    }
    ++i;
    bool stop = false;
    for (std::size_t k = 1; k < prefix.size(); ++k) {
      WrapperOption o;
      o.letter = prefix[k];
      if (spec.value_letters.find(prefix[k]) != std::string_view::npos) {
        if (k + 1 < w.value.size()) {
          o.has_value = true;
          o.value_word = &w;
          o.value_offset = k + 1;
        } else if (i < words.size()) {
          o.has_value = true;
          o.value_word = words[i];
          ++i;
        }
        if (!handle(o)) stop = true;
        break;
      }
      if (!handle(o)) {
        stop = true;
        break;
      }
    }
    if (stop) return i;
  }
  return i;
}

void change_wrapped_directory(const ShellState& state, CandidateList& wd, const WrapperOption& o) {
  if (!o.has_value) {
    unknown_directory(wd);
    return;
  }
  PathOperand operand{o.value_word, o.value_offset, false};
  directory_after_change(state, wd, operand);
}

}  // namespace

ParsedOptions scan_command_options(const Words& args, const OptionSpec& spec) {
  ParsedOptions out;
  bool options = true;
  bool operand_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& w = *args[i];
    if (!options) {
      out.operands.push_back(&w);
      operand_seen = true;
      continue;
    }
    if (w.parts.empty() && w.value == "--") {
      options = false;
      continue;
    }
    if (w.value.size() > 2 && w.value.rfind("--", 0) == 0 && (w.parts.empty() || literal_prefix_length(w) >= 3)) {
      std::string_view body = std::string_view(w.value).substr(2);
      std::size_t eq = body.find('=');
      std::string name(body.substr(0, eq));
      out.long_options.push_back(name);
      if (!operand_seen && w.parts.empty() && (w.value == "--help" || w.value == "--version"))
        out.help_or_version = true;
      if (eq == std::string_view::npos && contains(spec.value_long_names, name)) ++i;
      continue;
    }
    if (w.parts.empty() && w.value.size() >= 2 && w.value[0] == '-') {
      std::string_view rest = std::string_view(w.value).substr(1);
      if (spec.mode_words && rest.find_first_not_of("rwxXstugo,+-=") == std::string_view::npos) {
        out.operands.push_back(&w);
        operand_seen = true;
        continue;
      }
      for (std::size_t k = 0; k < rest.size(); ++k) {
        out.short_options.push_back(rest[k]);
        if (spec.value_letters.find(rest[k]) != std::string_view::npos) {
          if (k + 1 == rest.size()) ++i;
          break;
        }
      }
      continue;
    }
    out.operands.push_back(&w);
    operand_seen = true;
  }
  return out;
}

bool has_option(const ParsedOptions& options, char letter, std::string_view long_name) {
  if (options.short_options.find(letter) != std::string::npos) return true;
  return std::find(options.long_options.begin(), options.long_options.end(), long_name) != options.long_options.end();
}

std::optional<Assignment> parse_assignment(const ShellWord& word) {
  std::size_t p = word.value.find('=');
  if (p == std::string::npos || p == 0) return std::nullopt;
  if (!is_variable_name(std::string_view(word.value).substr(0, p))) return std::nullopt;
  if (!word.parts.empty() && p >= word.parts[0].value_start) return std::nullopt;
  return Assignment{word.value.substr(0, p), p + 1};
}

std::size_t collect_assignments(const Words& words, std::size_t from, const ShellState& state,
                                std::vector<EnvOperation>& operations) {
  std::size_t n = 0;
  for (std::size_t i = from; i < words.size(); ++i) {
    auto a = parse_assignment(*words[i]);
    if (!a) break;
    EnvOperation op;
    op.kind = EnvOperation::Kind::set;
    op.name = a->name;
    op.fact = evaluate_value_word(state, *words[i], a->value_offset);
    operations.push_back(std::move(op));
    ++n;
  }
  return n;
}

PrefixScan peel_prefixes(const Words& input, const ShellState& state) {
  PrefixScan scan;
  scan.working_directory = state.candidates;
  Words words = input;
  auto clear = [&](std::vector<std::string> kept) {
    EnvOperation op;
    op.kind = EnvOperation::Kind::clear;
    op.kept = std::move(kept);
    scan.env_operations.push_back(std::move(op));
  };
  auto unset = [&](std::string name) {
    EnvOperation op;
    op.kind = EnvOperation::Kind::unset;
    op.name = std::move(name);
    scan.env_operations.push_back(std::move(op));
  };
  while (true) {
    if (words.empty()) {
      scan.words.clear();
      return scan;
    }
    const ShellWord& first = *words[0];
    if (!first.parts.empty()) {
      scan.words = words;
      return scan;
    }
    std::string_view name = command_basename(first.value);
    if (name == "env") {
      scan.direct = false;
      bool no_command = false;
      bool split = false;
      WrapperSpec spec{"CSu", {"chdir", "unset", "argv0", "split-string"}};
      std::size_t next = read_wrapper_options(words, 1, spec, [&](const WrapperOption& o) {
        auto is = [&](char letter, std::string_view long_name) {
          return o.is_long ? o.name == long_name : o.letter == letter;
        };
        if (is('C', "chdir")) {
          change_wrapped_directory(state, scan.working_directory, o);
        } else if (is('u', "unset")) {
          if (o.has_value && o.value_word->parts.empty()) unset(o.value_word->value.substr(o.value_offset));
        } else if (is('i', "ignore-environment")) {
          clear({});
          unset("HOME");
        } else if (is('S', "split-string")) {
          if (o.has_value) {
            split = true;
            scan.split_request = {o.is_long ? o.value_word : nullptr, o.value_word, o.value_offset};
            return false;
          }
          return false;
        } else if (o.is_long && (o.name == "help" || o.name == "version")) {
          no_command = true;
        }
        return true;
      });
      if (split) {
        // The option word is the word that holds the option letter or name.
        std::size_t value_index = 0;
        for (std::size_t k = 0; k < words.size(); ++k)
          if (words[k] == scan.split_request.value_word) value_index = k;
        const ShellWord* option_word = scan.split_request.value_word;
        if (scan.split_request.value_offset == 0 && value_index > 0) option_word = words[value_index - 1];
        scan.split_request.option_word = option_word;
        scan.split = true;
        scan.words.assign(words.begin() + static_cast<std::ptrdiff_t>(value_index + 1), words.end());
        return scan;
      }
      if (no_command) {
        scan.words.clear();
        return scan;
      }
      if (next < words.size() && words[next]->parts.empty() && words[next]->value == "-") {
        clear({});
        unset("HOME");
        ++next;
      }
      next += collect_assignments(words, next, state, scan.env_operations);
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(next));
      continue;
    }
    if (name == "sudo") {
      scan.direct = false;
      bool no_command = false;
      bool keep_all = false;
      bool shell = false;
      std::vector<std::string> kept;
      WrapperSpec spec{"ugChpDRrtTU",
                       {"user", "host", "role", "type", "group", "chdir", "prompt", "chroot", "close-from",
                        "other-user", "command-timeout"}};
      std::size_t next = read_wrapper_options(words, 1, spec, [&](const WrapperOption& o) {
        auto is = [&](char letter, std::string_view long_name) {
          return o.is_long ? o.name == long_name : o.letter == letter;
        };
        if (is('D', "chdir")) {
          change_wrapped_directory(state, scan.working_directory, o);
        } else if (is('R', "chroot")) {
          unknown_directory(scan.working_directory);
        } else if (o.is_long && o.name == "preserve-env") {
          if (!o.has_value) {
            keep_all = true;
          } else if (o.value_word->parts.empty()) {
            std::string_view list = std::string_view(o.value_word->value).substr(o.value_offset);
            std::size_t pos = 0;
            while (true) {
              std::size_t comma = list.find(',', pos);
              kept.emplace_back(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
              if (comma == std::string_view::npos) break;
              pos = comma + 1;
            }
          }
        } else if (!o.is_long && o.letter == 'E') {
          keep_all = true;
        } else if (is('l', "list") || is('v', "validate") || is('V', "version") || (o.is_long && o.name == "help")) {
          no_command = true;
        } else if (!o.is_long && o.letter == 'h' && !o.has_value) {
          no_command = true;
        } else if (is('s', "shell") || is('i', "login")) {
          shell = true;
        }
        return true;
      });
      if (no_command) {
        scan.words.clear();
        return scan;
      }
      if (!keep_all) clear(kept);
      next += collect_assignments(words, next, state, scan.env_operations);
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(next));
      if (words.empty() && shell) scan.shell_reads_input = true;
      continue;
    }
    if (name == "nice" || name == "time" || name == "exec" || name == "nohup" || name == "busybox") {
      scan.direct = false;
      WrapperSpec spec;
      if (name == "nice") spec = {"n", {"adjustment"}};
      if (name == "time") spec = {"fo", {"format", "output"}};
      if (name == "exec") spec = {"a", {}};
      std::size_t next = read_wrapper_options(words, 1, spec, [](const WrapperOption&) { return true; });
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(next));
      continue;
    }
    if (name == "builtin") {
      // Runs a shell builtin, like "command" does: the builtin keeps its
      // effect on the shell (builtin cd changes the directory).
      words.erase(words.begin());
      continue;
    }
    if (name == "command") {
      bool no_command = false;
      std::size_t next = read_wrapper_options(words, 1, WrapperSpec{}, [&](const WrapperOption& o) {
        if (o.is_long ? (o.name == "v" || o.name == "V") : (o.letter == 'v' || o.letter == 'V')) no_command = true;
        return true;
      });
      if (no_command) {
        scan.words.clear();
        return scan;
      }
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(next));
      continue;
    }
    scan.words = words;
    return scan;
  }
}

std::optional<RebuiltCommandLine> rebuild_with_split_string(const SplitStringRequest& request, std::string_view text,
                                                            const Words& all_words) {
  if (!request.value_word || !request.value_word->parts.empty()) return std::nullopt;
  RebuiltCommandLine out;
  bool first_piece = true;
  auto piece_start = [&](std::size_t source_start) {
    if (!first_piece) {
      out.text.push_back(' ');
      out.positions.push_back({source_start, source_start});
    }
    first_piece = false;
  };
  const bool attached = request.value_word == request.option_word;
  for (const ShellWord* w : all_words) {
    if (w == request.option_word) {
      if (w->value.rfind("--", 0) != 0) {
        std::size_t keep = attached ? request.value_offset - 1 : (w->value.empty() ? 0 : w->value.size() - 1);
        if (keep > 1) {
          piece_start(w->start);
          out.text.append(w->value, 0, keep);
          out.positions.insert(out.positions.end(), w->spans.begin(),
                               w->spans.begin() + static_cast<std::ptrdiff_t>(keep));
        }
      }
      const ShellWord* v = request.value_word;
      piece_start(v->start);
      std::size_t off = std::min(request.value_offset, v->value.size());
      out.text.append(v->value, off);
      out.positions.insert(out.positions.end(), v->spans.begin() + static_cast<std::ptrdiff_t>(off), v->spans.end());
      continue;
    }
    if (w == request.value_word) continue;
    piece_start(w->start);
    for (std::size_t i = w->start; i < w->end && i < text.size(); ++i) {
      out.text.push_back(text[i]);
      out.positions.push_back({i, i + 1});
    }
  }
  return out;
}

}  // namespace fernquill::guard
