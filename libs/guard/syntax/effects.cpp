#include "guard/syntax/effects.h"

#include <algorithm>

#include "guard/lexer/lexer.h"
#include "guard/paths/expansion.h"
#include "guard/posix/find.h"
#include "guard/posix/prefixes.h"
#include "guard/rules.h"

namespace fernquill::guard {

void raise_rule(EffectList& effects, std::uint8_t rule_index, bool possible) {
  for (auto& e : effects.items) {
    if (e.rule == rule_index) {
      e.possible = e.possible && possible;
      return;
    }
  }
  effects.items.push_back({rule_index, possible});
}

void raise_from_reach(EffectList& effects, std::uint8_t rule_index, ProtectionReach reach) {
  if (reach == ProtectionReach::None) return;
  raise_rule(effects, rule_index, reach == ProtectionReach::Possible);
}

void raise_recursive_permissions(EffectList& effects, const PathOperand& operand, ShellDialect dialect,
                                 const ShellState& state) {
  raise_from_reach(effects, rule::recursive_permissions_protected,
                   path_reaches_class(operand, dialect, state, ProtectionClass::ProtectedTree));
}

std::string_view command_basename(std::string_view word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool names_ssh_unit(const Words& words) {
  static constexpr std::string_view units[] = {"ssh", "sshd", "ssh.socket", "ssh.service", "sshd.service"};
  for (const auto* w : words)
    if (w->parts.empty() && std::find(std::begin(units), std::end(units), w->value) != std::end(units)) return true;
  return false;
}

namespace {

OptionSpec spec_for(std::string_view name) {
  if (name == "nft") return {"fI", {"file", "includepath"}, false};
  if (name == "iptables" || name == "ip6tables") return {"tACDIRNLXPEMS", {"table", "comment"}, false};
  if (name == "wipefs") return {"oOt", {"offset", "output", "types"}, false};
  if (name == "blkdiscard") return {"lop", {"length", "offset", "step"}, false};
  if (name == "shred") return {"ns", {"iterations", "size", "random-source"}, false};
  if (name == "systemctl")
    return {"HMpot",
            {"host", "machine", "property", "type", "state", "signal", "kill-whom", "root", "image", "output"},
            false};
  if (name == "mke2fs" || name == "mkfs.ext2" || name == "mkfs.ext3" || name == "mkfs.ext4")
    return {"bCdeEgGiIJlLmMNOrtTU", {}, false};
  if (name == "mkfs.xfs") return {"bdilmnrspL", {}, false};
  if (name == "chmod") return {"", {"reference", "from"}, true};
  if (name == "chown" || name == "chgrp") return {"", {"reference", "from"}, false};
  return {};
}

bool literal_is(const ShellWord* w, std::string_view text) { return w->parts.empty() && w->value == text; }

ProtectionReach reach(const ShellWord* w, std::size_t offset, const ShellState& state, ProtectionClass cls) {
  return path_reaches_class(PathOperand{w, offset, false}, ShellDialect::posix, state, cls);
}

}  // namespace

Sentence posix_command_effects(std::string_view name, const Words& args, const ShellState& state,
                               std::string_view text, EffectList& effects) {
  ParsedOptions o = scan_command_options(args, spec_for(name));
  if (o.help_or_version && name != "find") return {};
  const auto& ops = o.operands;
  if (name == "rm") {
    bool recursive = has_option(o, 'r', "recursive") || o.short_options.find('R') != std::string::npos;
    for (const auto* w : ops) {
      if (recursive)
        raise_from_reach(effects, rule::recursive_delete_protected, reach(w, 0, state, ProtectionClass::ProtectedTree));
      raise_from_reach(effects, rule::delete_critical_files, reach(w, 0, state, ProtectionClass::CriticalFiles));
    }
    return {};
  }
  if (name == "dd") {
    for (const auto* w : args)
      if (w->value.size() >= 3 && w->value.rfind("of=", 0) == 0)
        raise_from_reach(effects, rule::write_block_device, reach(w, 3, state, ProtectionClass::BlockDevice));
    return {};
  }
  if (name == "shred" || name == "blkdiscard") {
    for (const auto* w : ops)
      raise_from_reach(effects, rule::write_block_device, reach(w, 0, state, ProtectionClass::BlockDevice));
    return {};
  }
  if (name == "chmod" || name == "chown" || name == "chgrp") {
    if (!has_option(o, 'R', "recursive")) return {};
    bool all = std::find(o.long_options.begin(), o.long_options.end(), "reference") != o.long_options.end();
    for (std::size_t i = all ? 0 : 1; i < ops.size(); ++i)
      raise_recursive_permissions(effects, PathOperand{ops[i], 0, false}, ShellDialect::posix, state);
    return {};
  }
  if (name == "wipefs") {
    if ((has_option(o, 'a', "all") || has_option(o, 'o', "offset")) && !ops.empty() && !has_option(o, 'n', "no-act"))
      raise_rule(effects, rule::format_storage, false);
    return {};
  }
  if (name == "mke2fs" || name == "mkfs.ext2" || name == "mkfs.ext3" || name == "mkfs.ext4") {
    if (o.short_options.find('n') == std::string::npos && !args.empty()) raise_rule(effects, rule::format_storage, false);
    return {};
  }
  if (name == "mkfs.xfs") {
    if (o.short_options.find('N') == std::string::npos && !args.empty()) raise_rule(effects, rule::format_storage, false);
    return {};
  }
  if (name.rfind("mkfs", 0) == 0) {
    if (!args.empty()) raise_rule(effects, rule::format_storage, false);
    return {};
  }
  if (name == "reboot" || name == "halt" || name == "poweroff") {
    raise_rule(effects, rule::system_lifecycle, false);
    return {};
  }
  if (name == "shutdown") {
    if (o.short_options.find('c') == std::string::npos) raise_rule(effects, rule::system_lifecycle, false);
    return {};
  }
  if (name == "init") {
    if (!args.empty() && (literal_is(args[0], "0") || literal_is(args[0], "6")))
      raise_rule(effects, rule::system_lifecycle, false);
    return {};
  }
  if (name == "iptables" || name == "ip6tables") {
    if (has_option(o, 'F', "flush")) raise_rule(effects, rule::flush_firewall, false);
    return {};
  }
  if (name == "nft") {
    if (ops.size() >= 2 && literal_is(ops[0], "flush") && literal_is(ops[1], "ruleset") && !has_option(o, 'c', "check"))
      raise_rule(effects, rule::flush_firewall, false);
    return {};
  }
  if (name == "ufw") {
    if (words_start_with(ops, {"disable"})) raise_rule(effects, rule::flush_firewall, false);
    return {};
  }
  if (name == "systemctl") {
    if (ops.empty() || !ops[0]->parts.empty()) return {};
    const std::string& verb = ops[0]->value;
    if (verb == "halt" || verb == "reboot" || verb == "poweroff") {
      raise_rule(effects, rule::system_lifecycle, false);
    } else if (verb == "stop" || verb == "mask" || verb == "disable") {
      Words units(ops.begin() + 1, ops.end());
      if (names_ssh_unit(units)) raise_rule(effects, rule::disable_ssh, false);
    }
    return {};
  }
  if (name == "find") return find_command_effects(args, state, text, effects);
  return {};
}

void redirection_effects(int kind, const ShellWord& target, ShellDialect dialect, const ShellState& state,
                         EffectList& effects) {
  PathOperand operand{&target, 0, false};
  auto truncating = [&] {
    if (dialect == ShellDialect::posix)
      raise_from_reach(effects, rule::write_block_device,
                       path_reaches_class(operand, dialect, state, ProtectionClass::BlockDevice));
    raise_from_reach(effects, rule::truncate_authorized_keys,
                     path_reaches_class(operand, dialect, state, ProtectionClass::AuthorizedKeysFile));
  };
  switch (kind) {
    case 4:
      truncating();
      break;
    case 5:
    case 3:
      if (dialect == ShellDialect::posix)
        raise_from_reach(effects, rule::write_block_device,
                         path_reaches_class(operand, dialect, state, ProtectionClass::BlockDevice));
      break;
    case 6: {
      if (dialect != ShellDialect::posix) break;
      bool digits = target.parts.empty() &&
                    (target.value == "-" ||
                     std::all_of(target.value.begin(), target.value.end(), [](char c) { return c >= '0' && c <= '9'; }));
      if (!digits) truncating();
      break;
    }
    default:
      break;
  }
}

}  // namespace fernquill::guard
