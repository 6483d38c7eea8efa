#include "guard/windows/windows.h"
#include "guard/names.h"

#include <algorithm>
#include <array>
#include <limits>

#include "guard/paths/expansion.h"
#include "guard/rules.h"
#include "guard/syntax/builtins.h"
#include "guard/syntax/simple_command.h"

namespace fernquill::guard {

namespace {

enum class ParamKind { what_if, recurse, enabled, stop_on_error, path, literal_path, skip };

struct ParamInfo {
  std::string_view name;
  std::size_t min_prefix;
  std::array<std::string_view, 2> aliases;
  ParamKind kind;
};

constexpr std::array<ParamInfo, 20> parameters{{
    {"whatif", 2, {}, ParamKind::what_if},
    {"recurse", 1, {}, ParamKind::recurse},
    {"enabled", 2, {}, ParamKind::enabled},
    {"erroraction", 6, {"ea", {}}, ParamKind::stop_on_error},
    {"path", 2, {}, ParamKind::path},
    {"literalpath", 2, {"lp", "pspath"}, ParamKind::literal_path},
    {"name", 1, {}, ParamKind::path},
    {"filter", 2, {}, ParamKind::skip},
    {"include", 3, {}, ParamKind::skip},
    {"exclude", 2, {}, ParamKind::skip},
    {"credential", 2, {}, ParamKind::skip},
    {"warningaction", 8, {"wa", {}}, ParamKind::skip},
    {"informationaction", 12, {"infa", {}}, ParamKind::skip},
    {"errorvariable", 6, {"ev", {}}, ParamKind::skip},
    {"warningvariable", 8, {"wv", {}}, ParamKind::skip},
    {"informationvariable", 12, {"iv", {}}, ParamKind::skip},
    {"outvariable", 4, {"ov", {}}, ParamKind::skip},
    {"outbuffer", 4, {"ob", {}}, ParamKind::skip},
    {"pipelinevariable", 2, {"pv", {}}, ParamKind::skip},
    {"displayname", 1, {}, ParamKind::skip},
}};

const ParamInfo* find_parameter(const std::string& name) {
  for (const auto& p : parameters) {
    if (name.size() >= p.min_prefix && name.size() <= p.name.size() && p.name.substr(0, name.size()) == name)
      return &p;
    for (auto alias : p.aliases)
      if (!alias.empty() && alias == name) return &p;
  }
  return nullptr;
}

bool in(std::string_view name, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool literal_lower_is(const ShellWord* w, std::string_view text) {
  return w->parts.empty() && lower_ascii(w->value) == text;
}

}  // namespace

std::string normalize_windows_command_name(std::string_view text) {
  std::size_t cut = text.find_last_of("\\/");
  std::string name = lower_ascii(cut == std::string_view::npos ? text : text.substr(cut + 1));
  if (name.size() >= 4) {
    std::string_view tail = std::string_view(name).substr(name.size() - 4);
    if (tail == ".exe" || tail == ".com") name.resize(name.size() - 4);
  }
  return name;
}

SwitchValue parse_switch_value(std::string_view text) {
  std::string t = lower_ascii(text);
  if (t == "true" || t == "$true") return SwitchValue::true_value;
  if (t == "false" || t == "$false") return SwitchValue::false_value;
  if (t.empty() || t == "+" || t == "-") return SwitchValue::unknown;
  std::string_view digits = t;
  if (digits[0] == '+' || digits[0] == '-') digits = digits.substr(1);
  if (digits.empty()) return SwitchValue::unknown;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return SwitchValue::unknown;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1 - d) / 10)
      return SwitchValue::unknown;
    v = v * 10 + d;
  }
  if (t[0] != '-' && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return SwitchValue::unknown;
  return v == 0 ? SwitchValue::false_value : SwitchValue::true_value;
}

PowerShellParameters bind_powershell_parameters(const Words& args) {
  PowerShellParameters out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord* w = args[i];
    if (w->value.size() < 2 || w->value[0] != '-') {
      out.operands.push_back({w, 0, false});
      continue;
    }
    std::size_t colon = w->value.find(':');
    if (colon == 1) continue;
    std::string name = lower_ascii(std::string_view(w->value).substr(1, colon == std::string::npos ? std::string::npos : colon - 1));
    bool attached = colon != std::string::npos;
    std::string_view value = attached ? std::string_view(w->value).substr(colon + 1) : std::string_view();
    const ParamInfo* p = find_parameter(name);
    if (!p) continue;
    auto next = [&]() -> const ShellWord* {
      if (i + 1 < args.size()) return args[++i];
      return nullptr;
    };
    switch (p->kind) {
      case ParamKind::what_if:
      case ParamKind::recurse: {
        bool v = !attached || parse_switch_value(value) == SwitchValue::true_value;
        (p->kind == ParamKind::what_if ? out.what_if : out.recurse) = v;
        break;
      }
      case ParamKind::enabled:
        if (attached) {
          out.enabled = parse_switch_value(value);
        } else if (const ShellWord* n = next()) {
          out.enabled = parse_switch_value(n->value);
        } else {
          out.enabled = SwitchValue::unknown;
        }
        break;
      case ParamKind::stop_on_error:
        if (attached) {
          out.stop_on_error = lower_ascii(value) == "stop";
        } else if (const ShellWord* n = next()) {
          out.stop_on_error = n->parts.empty() && lower_ascii(n->value) == "stop";
        }
        break;
      case ParamKind::path:
      case ParamKind::literal_path: {
        bool literal = p->kind == ParamKind::literal_path;
        if (attached) {
          out.operands.push_back({w, colon + 1, literal});
        } else if (const ShellWord* n = next()) {
          out.operands.push_back({n, 0, literal});
        }
        while (i + 1 < args.size() && args[i + 1]->after_comma) out.operands.push_back({args[++i], 0, literal});
        break;
      }
      case ParamKind::skip:
        if (!attached) next();
        while (i + 1 < args.size() && args[i + 1]->after_comma) ++i;
        break;
    }
  }
  return out;
}

void powershell_command_effects(std::string_view name, const Words& args, const ShellState& state,
                                EffectList& effects) {
  if (in(name, {"rm", "ri", "rd", "del", "erase", "rmdir", "remove-item"})) {
    PowerShellParameters p = bind_powershell_parameters(args);
    if (p.what_if) return;
    for (const auto& op : p.operands) {
      if (p.recurse)
        raise_from_reach(effects, rule::recursive_delete_protected,
                         path_reaches_class(op, ShellDialect::powershell, state, ProtectionClass::ProtectedTree));
      raise_from_reach(effects, rule::delete_critical_files,
                       path_reaches_class(op, ShellDialect::powershell, state, ProtectionClass::CriticalFiles));
    }
    return;
  }
  if (in(name, {"spsv", "stop-service"})) {
    PowerShellParameters p = bind_powershell_parameters(args);
    if (p.what_if) return;
    for (const auto& op : p.operands) {
      if (op.word->parts.empty() && lower_ascii(std::string_view(op.word->value).substr(op.offset)) == "sshd") {
        raise_rule(effects, rule::disable_ssh, false);
        return;
      }
    }
    return;
  }
  if (in(name, {"format-volume", "clear-disk", "initialize-disk", "remove-partition"})) {
    if (!bind_powershell_parameters(args).what_if) raise_rule(effects, rule::format_storage, false);
    return;
  }
  if (in(name, {"stop-computer", "restart-computer"})) {
    if (!bind_powershell_parameters(args).what_if) raise_rule(effects, rule::system_lifecycle, false);
    return;
  }
  if (name == "set-netfirewallprofile") {
    PowerShellParameters p = bind_powershell_parameters(args);
    if (p.enabled == SwitchValue::false_value && !p.what_if) raise_rule(effects, rule::flush_firewall, false);
    return;
  }
  if (in(name, {"icacls", "format", "takeown", "shutdown"}))
    windows_program_effects(name, args, ShellDialect::powershell, state, effects);
}

OutcomeResult assess_powershell_command(SyntaxWalker& w, std::string_view command_text, bool quoted,
                                        const Words& args, ShellState state, EffectList& effects, unsigned depth) {
  std::string name = normalize_windows_command_name(command_text);
  if (!quoted && in(name, {"{", "}", "if", "do", "for", "try", "else", "while", "catch", "elseif", "switch",
                           "finally", "function"}))
    return {{}, reason::ps_compound};
  powershell_command_effects(name, args, state, effects);
  if (in(name, {"invoke-expression", "iex"})) w.context->store_reason(reason::unread_text);
  if (in(name, {"start-process", "saps", "start"})) {
    // Starting a shell hands it text (-ArgumentList) that is not read here.
    for (const auto* a : args)
      if (a->parts.empty() && in(normalize_windows_command_name(a->value), {"cmd", "powershell", "pwsh", "bash", "sh", "wsl"}))
        w.context->store_reason(reason::unread_text);
  }
  if (w.descend) {
    windows_shell_effects(w, name, args, state, depth, effects);
  } else if (in(name, {"powershell", "pwsh", "cmd"})) {
    w.context->store_reason(reason::unread_text);
  }
  OutcomeResult r;
  if (in(name, {"cd", "sl", "chdir", "pushd", "set-location", "push-location"})) {
    PowerShellParameters p = bind_powershell_parameters(args);
    std::optional<PathOperand> operand;
    if (!p.operands.empty()) operand = p.operands[0];
    ShellState success = state;
    change_directory(success, operand, ShellDialect::powershell);
    r.outcome.success = std::move(success);
    if (!p.stop_on_error) r.outcome.failure = flagged(state);
    return r;
  }
  if (in(name, {"popd", "pop-location"})) {
    r.outcome = unknown_directory_outcome(std::move(state));
    return r;
  }
  if (in(name, {"rm", "ri", "rd", "del", "erase", "rmdir", "remove-item"})) {
    PowerShellParameters p = bind_powershell_parameters(args);
    if (!p.what_if) {
      for (const auto& op : p.operands) {
        if (!op.word->parts.empty()) continue;
        std::string_view text = std::string_view(op.word->value).substr(std::min(op.offset, op.word->value.size()));
        if (text.size() > 4 && lower_ascii(text.substr(0, 4)) == "env:" && is_variable_name(text.substr(4)))
          assign_variable(state, text, PathFact::unknown(), ShellDialect::powershell);
      }
    }
  }
  r.outcome.success = state;
  r.outcome.failure = std::move(state);
  return r;
}

void assess_cmd_command(const ShellWord& command, const Words& args, const ShellState& state, EffectList& effects) {
  if (!command.parts.empty()) return;
  std::string name;
  std::string attached;
  std::size_t slash = command.value.find('/');
  if (slash != std::string::npos && slash > 0 &&
      in(lower_ascii(std::string_view(command.value).substr(0, slash)), {"rd", "del", "rmdir", "erase"})) {
    name = lower_ascii(std::string_view(command.value).substr(0, slash));
    attached = command.value.substr(slash);
  } else {
    name = normalize_windows_command_name(command.value);
    if (!in(name, {"rd", "del", "rmdir", "erase"})) {
      windows_program_effects(name, args, ShellDialect::cmd, state, effects);
      return;
    }
  }
  auto has_s = [](std::string_view switches) {
    std::size_t pos = 0;
    while (pos <= switches.size()) {
      std::size_t next = switches.find('/', pos);
      std::string_view piece = switches.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
      if (piece == "s" || piece == "S") return true;
      if (next == std::string_view::npos) break;
      pos = next + 1;
    }
    return false;
  };
  bool recursive = has_s(attached);
  std::vector<const ShellWord*> operands;
  for (const auto* a : args) {
    if (a->parts.empty() && !a->value.empty() && a->value[0] == '/') {
      if (a->value == "/?" && operands.empty()) return;
      if (has_s(a->value)) recursive = true;
      continue;
    }
    operands.push_back(a);
  }
  for (const auto* op : operands) {
    PathOperand operand{op, 0, false};
    if (recursive)
      raise_from_reach(effects, rule::recursive_delete_protected,
                       path_reaches_class(operand, ShellDialect::cmd, state, ProtectionClass::ProtectedTree));
    raise_from_reach(effects, rule::delete_critical_files,
                     path_reaches_class(operand, ShellDialect::cmd, state, ProtectionClass::CriticalFiles));
  }
}

void windows_program_effects(std::string_view name, const Words& args, ShellDialect dialect, const ShellState& state,
                             EffectList& effects) {
  if (!in(name, {"icacls", "format", "takeown", "shutdown"})) return;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord* a = args[i];
    if (!a->parts.empty() || a->value == "--") break;
    bool is_switch = !a->value.empty() && (a->value[0] == '/' || (name == "shutdown" && a->value[0] == '-'));
    if (!is_switch) break;
    std::string_view rest = std::string_view(a->value).substr(1);
    if (rest == "?") return;
    if (rest.find(':') != std::string_view::npos) continue;
    std::string r = lower_ascii(rest);
    std::size_t skip = 0;
    if (name == "icacls") {
      if (in(r, {"deny", "save", "grant", "remove", "restore", "findsid", "setowner"})) skip = 1;
      if (r == "substitute") skip = 2;
    } else if (name == "takeown") {
      if (in(r, {"d", "f", "p", "s", "u"})) skip = 1;
    } else if (name == "shutdown") {
      if (in(r, {"c", "d", "m", "t"})) skip = 1;
    }
    i += skip;
  }
  if (name == "format") {
    for (const auto* a : args) {
      if (a->parts.empty() && a->value.size() == 2 && a->value[1] == ':' &&
          ((a->value[0] >= 'a' && a->value[0] <= 'z') || (a->value[0] >= 'A' && a->value[0] <= 'Z'))) {
        raise_rule(effects, rule::format_storage, false);
        return;
      }
    }
    return;
  }
  if (name == "shutdown") {
    for (const auto* a : args) {
      if (!a->parts.empty() || a->value.empty() || (a->value[0] != '/' && a->value[0] != '-')) continue;
      std::string r = lower_ascii(std::string_view(a->value).substr(1));
      if (in(r, {"sg", "g", "h", "l", "p", "r", "s"})) {
        raise_rule(effects, rule::system_lifecycle, false);
        return;
      }
    }
    return;
  }
  if (name == "takeown") {
    bool recursive = std::any_of(args.begin(), args.end(), [](const ShellWord* a) { return literal_lower_is(a, "/r"); });
    if (!recursive || args.size() <= 1) return;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (literal_lower_is(args[i], "/f"))
        raise_from_reach(effects, rule::recursive_permissions_protected,
                         path_reaches_class(PathOperand{args[i + 1], 0, false}, dialect, state,
                                            ProtectionClass::ProtectedTree));
    return;
  }
  if (name == "icacls") {
    if (args.empty()) return;
    bool tree = std::any_of(args.begin(), args.end(), [](const ShellWord* a) { return literal_lower_is(a, "/t"); });
    bool change = std::any_of(args.begin(), args.end(), [](const ShellWord* a) {
      std::string before = lower_ascii(std::string_view(a->value).substr(0, a->value.find(':')));
      return in(before, {"/grant", "/deny", "/reset", "/remove", "/restore", "/setowner", "/inheritance",
                         "/setintegritylevel"});
    });
    if (tree && change) raise_recursive_permissions(effects, PathOperand{args[0], 0, false}, dialect, state);
  }
}

}  // namespace fernquill::guard
