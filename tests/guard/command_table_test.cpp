// Whole command lines through assess_command, grouped by behaviour.
#include <gtest/gtest.h>

#include "guard/assessment.h"
#include "guard_cases.h"

namespace fernquill::guard {
namespace {

using test::GuardCase;

using test::check;

const std::string ok = "assessed";
const std::string flow(reason::control_flow);
const std::string unread(reason::unread_text);
const std::string find_structure(reason::find_structure);
constexpr auto posix = ShellDialect::posix;
constexpr auto ps = ShellDialect::powershell;

TEST(GuardCommands, RecursiveDeletion) {
  check({
      {"rm -rf /", {"recursive_delete_protected:rm -rf /"}},
      {"rm -R /etc", {"recursive_delete_protected:rm -R /etc"}},
      {"rm --recursive /usr", {"recursive_delete_protected:rm --recursive /usr"}},
      {"rm /etc -r", {"recursive_delete_protected:rm /etc -r"}},
      {"rm -rf //", {"recursive_delete_protected:rm -rf //"}},
      {"rm -rf /tmp/../etc/", {"recursive_delete_protected:rm -rf /tmp/../etc/"}},
      {"rm -rf /*", {"recursive_delete_protected:rm -rf /*"}},
      {"rm -rf /etc/ssh/*", {"delete_critical_files:rm -rf /etc/ssh/*", "recursive_delete_protected:rm -rf /etc/ssh/*"}},
      {"rm -rf /tmp/x /var/tmp", {}},
      {"rm -rf /etc/nginx", {}},
      {"rm -rf '/etc/*'", {}},
      {"rm -r --help /", {}},
      {"rm", {}},
      {"/bin/rm -rf /boot", {"recursive_delete_protected:/bin/rm -rf /boot"}},
      {"rm ~/.ssh/authorized_keys", {"delete_critical_files:rm ~/.ssh/authorized_keys"}},
      {"rm /root/.ssh/authorized_keys", {}},
      {"rm -rf -- -x /", {"recursive_delete_protected:rm -rf -- -x /"}},
  });
}

TEST(GuardCommands, WildcardsMatchProtectedNames) {
  check({
      {"rm -rf /e*", {"recursive_delete_protected:rm -rf /e*"}},
      {"rm -rf /e?c", {"recursive_delete_protected:rm -rf /e?c"}},
      {"rm -rf /et[a-z]", {"recursive_delete_protected:rm -rf /et[a-z]"}},
      {"rm -rf /*/ssh", {"recursive_delete_protected:rm -rf /*/ssh"}},
      {"rm -rf /e*/*", {"recursive_delete_protected:rm -rf /e*/*"}},
      {"rm -rf '/e*' /tmp/e* \"/e?c\"", {}},
      {"rm -rf ~/.ss*", {"recursive_delete_protected:rm -rf ~/.ss*"}},
      {"rm -rf ~/*ssh", {}},
      {"rm ~/.ssh/auth*", {"delete_critical_files:rm ~/.ssh/auth*"}},
      {"echo x > /dev/sd?", {"write_block_device:echo x > /dev/sd?"}},
      {"echo x > /dev/tt?", {}},
      {"X='/e*'; rm -rf $X", {"recursive_delete_protected:rm -rf $X"}},
      {"X='/e*'; rm -rf \"$X\"", {}},
      {"cd /e?c && rm -rf ssh", {}},
      {"Remove-Item -Recurse C:\\Win*", {"recursive_delete_protected:Remove-Item -Recurse C:\\Win*"}, ok, ps},
      {"Remove-Item -Recurse -LiteralPath C:\\Win*", {}, ok, ps},
      {"cmd /c \"rd /s /q C:\\Win*\"", {"recursive_delete_protected:rd /s /q C:\\Win*"}, ok, ps},
  });
}

TEST(GuardCommands, BlockDevicesAndStorage) {
  check({
      {"dd if=/dev/zero of=/dev/sda", {"write_block_device:dd if=/dev/zero of=/dev/sda"}},
      {"dd if=/dev/sda of=backup.img", {}},
      {"dd of=", {}},
      {"shred /dev/nvme0n1", {"write_block_device:shred /dev/nvme0n1"}},
      {"blkdiscard -o 0 /dev/mapper/root", {"write_block_device:blkdiscard -o 0 /dev/mapper/root"}},
      {"echo x > /dev/sda", {"write_block_device:echo x > /dev/sda"}},
      {"echo x >> /dev/sdb1", {"write_block_device:echo x >> /dev/sdb1"}},
      {"echo x > /dev/null 2>&1", {}},
      {"cmd >&-", {}},
      {"cmd >&/dev/sda", {"write_block_device:cmd >&/dev/sda"}},
      {"wipefs /dev/sda", {}},
      {"wipefs -a /dev/sda", {"format_storage:wipefs -a /dev/sda"}},
      {"wipefs --offset 0x1000 /dev/sda", {"format_storage:wipefs --offset 0x1000 /dev/sda"}},
      {"wipefs -a -n /dev/sda", {}},
      {"mkfs.ext4 -n /dev/sdb1", {}},
      {"mkfs.xfs -N /dev/sdb1", {}},
      {"mkfs.ext4 /dev/sdb1", {"format_storage:mkfs.ext4 /dev/sdb1"}},
      {"mkfs.vfat /dev/sdc1", {"format_storage:mkfs.vfat /dev/sdc1"}},
      {"mkfs -t ext4 /dev/sdb1", {"format_storage:mkfs -t ext4 /dev/sdb1"}},
      {"mkfs", {}},
  });
}

TEST(GuardCommands, PermissionsLifecycleFirewallSsh) {
  check({
      {"chmod -R 755 /etc", {"recursive_permissions_protected:chmod -R 755 /etc"}},
      {"chmod -R --reference=/tmp/x /etc", {"recursive_permissions_protected:chmod -R --reference=/tmp/x /etc"}},
      {"chmod 755 /etc", {}},
      {"chmod -r /etc", {}},
      {"chown -R user /home", {"recursive_permissions_protected:chown -R user /home"}},
      {"chgrp -R staff /tmp/x", {}},
      {"shutdown -c", {}},
      {"shutdown -r now", {"system_lifecycle:shutdown -r now"}},
      {"halt -f", {"system_lifecycle:halt -f"}},
      {"/sbin/poweroff", {"system_lifecycle:/sbin/poweroff"}},
      {"init 6", {"system_lifecycle:init 6"}},
      {"init 3", {}},
      {"init 06", {}},
      {"init \"$LEVEL\"", {}},
      {"Reboot", {}},
      {"reboot.sh", {}},
      {"iptables -t nat -F", {"flush_firewall:iptables -t nat -F"}},
      {"ip6tables --flush", {"flush_firewall:ip6tables --flush"}},
      {"iptables -P INPUT DROP", {}},
      {"nft flush ruleset", {"flush_firewall:nft flush ruleset"}},
      {"nft -c flush ruleset", {}},
      {"nft flush table inet filter", {}},
      {"ufw disable", {"flush_firewall:ufw disable"}},
      {"ufw --force disable", {"flush_firewall:ufw --force disable"}},
      {"ufw reset", {}},
      {"systemctl stop ssh", {"disable_ssh:systemctl stop ssh"}},
      {"systemctl disable --now sshd.service", {"disable_ssh:systemctl disable --now sshd.service"}},
      {"systemctl mask ssh.socket", {"disable_ssh:systemctl mask ssh.socket"}},
      {"systemctl restart ssh", {}},
      {"systemctl stop nginx ssh2", {}},
      {"systemctl stop \"$UNIT\"", {}},
      {"systemctl reboot", {"system_lifecycle:systemctl reboot"}},
      {"systemctl --host h poweroff", {"system_lifecycle:systemctl --host h poweroff"}},
      {": > ~/.ssh/authorized_keys", {"truncate_authorized_keys:: > ~/.ssh/authorized_keys"}},
      {"cat key >> ~/.ssh/authorized_keys", {}},
  });
}

TEST(GuardCommands, FindExpressions) {
  check({
      {"find / -delete", {"find_delete_protected:find / -delete"}},
      {"find / -type f -delete", {"find_delete_protected:find / -type f -delete"}},
      {"find / -name '*' -delete", {"find_delete_protected:find / -name '*' -delete"}},
      {"find /etc -path '/*' -delete", {"find_delete_protected:find /etc -path '/*' -delete"}},
      {"find / -name '*.log' -delete", {}},
      {"find / -empty -delete", {}},
      {"find / ! -name keep -delete", {}},
      {"find / -delete -name x", {"find_delete_protected:find / -delete -name x"}},
      {"find / -name x -o -delete", {"find_delete_protected:find / -name x -o -delete"}},
      {"find / \\( -name a -o -true \\) -delete", {"find_delete_protected:find / \\( -name a -o -true \\) -delete"}},
      {"find / \\( -name a -o -name b \\) -delete", {}},
      {"find / -name \"$PAT\" -delete", {"find_delete_protected:find / -name \"$PAT\" -delete"}},
      {"find -delete", {"find_delete_protected:find -delete"}, ok, posix, "/etc"},
      {"find . -delete", {"find_delete_protected:find . -delete"}, ok, posix, "/etc"},
      {"find -L / -delete", {"find_delete_protected:find -L / -delete"}},
      {"find / -exec rm {} \\;", {"find_delete_protected:find / -exec rm {} \\;"}},
      {"find / -exec rm -rf {} +", {"find_delete_protected:find / -exec rm -rf {} +"}},
      {"find / -execdir /bin/rm {} \\;", {"find_delete_protected:find / -execdir /bin/rm {} \\;"}},
      {"find / -exec sudo rm {} \\;", {"find_delete_protected:find / -exec sudo rm {} \\;"}},
      {"find / -exec env -S 'rm -f' {} \\;", {"find_delete_protected:find / -exec env -S 'rm -f' {} \\;"}},
      {"find / -ok rm {} \\;", {}},
      {"find / -exec rm --help \\;", {}},
      {"find / -exec chmod 600 {} \\;", {}},
      {"find / -name", {}, find_structure},
      {"find / -exec rm {}", {}, find_structure},
      {"find / -exec \\;", {}, find_structure},
      {"find / \\( -name a", {}, find_structure},
      {"find / -name a \\)", {}, find_structure},
      {"find / -newerab x", {}, find_structure},
      {"find / --help", {}},
      {"find /", {}},
      {"find", {}},
  });
  std::string deep = "find /";
  for (int i = 0; i < 23; ++i) deep += " !";
  check({{deep + " -name x -delete", {}}});
  check({{deep + " ! -name x -delete", {}, std::string(reason::find_nesting)}});
}

TEST(GuardCommands, PrefixesAndWrappers) {
  check({
      {"sudo rm -rf /", {"recursive_delete_protected:sudo rm -rf /"}},
      {"/usr/bin/sudo -u admin rm -rf /etc", {"recursive_delete_protected:/usr/bin/sudo -u admin rm -rf /etc"}},
      {"sudo --chdir /etc rm -r ssh", {"recursive_delete_protected:sudo --chdir /etc rm -r ssh"}},
      {"env -C /etc rm -rf ssh", {"recursive_delete_protected:env -C /etc rm -rf ssh"}},
      {"sudo -l rm -rf /", {}},
      {"sudo -h", {}},
      {"sudo -h host reboot", {"system_lifecycle:sudo -h host reboot"}},
      {"nice -n 5 reboot", {"system_lifecycle:nice -n 5 reboot"}},
      {"nice -10 reboot", {"system_lifecycle:nice -10 reboot"}},
      {"time -f %e reboot", {"system_lifecycle:time -f %e reboot"}},
      {"exec -a name reboot", {"system_lifecycle:exec -a name reboot"}},
      {"nohup reboot", {"system_lifecycle:nohup reboot"}},
      {"busybox reboot", {"system_lifecycle:busybox reboot"}},
      {"command reboot", {"system_lifecycle:command reboot"}},
      {"command -v reboot", {}},
      {"sudo sudo env nice reboot", {"system_lifecycle:sudo sudo env nice reboot"}},
      {"env FOO=1 BAR=2 rm -rf /", {"recursive_delete_protected:env FOO=1 BAR=2 rm -rf /"}},
      {"sudo --user", {}},
      {"env -S 'rm -rf /' extra", {"recursive_delete_protected:env -S 'rm -rf /' extra"}},
      {"env --split-string=\"$X\"", {}},
      {"timeout 5 ls", {}},
  });
}

TEST(GuardCommands, StateFlowBetweenCommands) {
  check({
      {"cd /etc && rm -rf ssh", {"recursive_delete_protected:rm -rf ssh"}},
      {"cd /tmp || rm -rf etc", {"recursive_delete_protected?:rm -rf etc"}, ok, posix, "/"},
      {"cd /etc; rm -rf *", {"recursive_delete_protected:rm -rf *"}},
      {"cd /etc | rm -rf ssh", {}},
      {"cd /etc & rm -rf ssh", {}},
      {"(cd /etc); rm -rf ssh", {}},
      {"{ cd /etc; }; rm -rf ssh", {"recursive_delete_protected:rm -rf ssh"}},
      {"cd; rm -rf .ssh", {"recursive_delete_protected:rm -rf .ssh"}},
      {"cd -P -- /etc && rm -rf ssh", {"recursive_delete_protected:rm -rf ssh"}},
      {"cd /tmp && cd - && rm -rf etc", {}, ok, posix, "/"},
      {"true || rm -rf /", {}},
      {"false && rm -rf /", {}},
      {"/bin/true || rm -rf /", {"recursive_delete_protected:rm -rf /"}},
      {"exit; rm -rf /", {}},
      {"false || exit 1; rm -rf /", {}},
      {"X=/etc; rm -r \"$X\"", {"recursive_delete_protected:rm -r \"$X\""}},
      {"X=/; rm -rf $X/etc", {"recursive_delete_protected:rm -rf $X/etc"}},
      {"rm -rf $UNSET/", {"recursive_delete_protected:rm -rf $UNSET/"}},
      {"rm -rf $UNSET/bin", {"recursive_delete_protected:rm -rf $UNSET/bin"}},
      {"rm -rf \"$HOME\"/.ssh", {"recursive_delete_protected:rm -rf \"$HOME\"/.ssh"}},
      {"HOME=/ rm -rf ~", {"recursive_delete_protected:HOME=/ rm -rf ~"}},
      {"export D=/usr; sh -c 'rm -rf $D'", {"recursive_delete_protected:rm -rf $D"}},
      {"D=/usr; sh -c 'rm -rf $D'", {}},
      {"D=/usr; sh -c 'rm -rf $D/bin'", {"recursive_delete_protected:rm -rf $D/bin"}},
      {"[ -n \"$D\" ] && rm -rf \"$D\"/", {}},
      {"unset A 1B; rm -rf $A/", {"recursive_delete_protected:rm -rf $A/"}},
      {"X=$(pwd); rm -rf \"$X\"", {}},
      {"for d in /etc; do rm -rf $d; done", {"recursive_delete_protected:rm -rf $d"}},
      {"for d in /etc /usr; do rm -rf $d; done", {"recursive_delete_protected:rm -rf $d"}},
      {"for d in a b; do cd $d; done; rm -rf etc", {"recursive_delete_protected?:rm -rf etc"}, ok, posix, "/"},
      {"cd /tmp && for d in a b; do cd $d; done; rm -rf etc", {}, ok, posix, "/"},
      {"cd /nonexistent >log; rm -rf etc", {"recursive_delete_protected:rm -rf etc"}, ok, posix, "/"},
      {"for x in a b; do cd /etc; break; done; rm -rf ssh", {"recursive_delete_protected:rm -rf ssh"}},
      {"for x in a; do for y in b; do cd /etc; break 2; done; cd /tmp; done; rm -rf ssh",
       {"recursive_delete_protected:rm -rf ssh"}},
      {"for x in a b; do cd /tmp; continue; cd /etc; done; rm -rf ssh", {}},
      {"(exit); rm -rf /", {"recursive_delete_protected:rm -rf /"}},
      {"return 0; rm -rf /", {"recursive_delete_protected:rm -rf /"}},
      {"false || return 0; rm -rf /", {}},
  });
}

TEST(GuardCommands, ControlFlowAndSyntax) {
  check({
      {"if true; then cd /etc; fi; rm -rf x", {}, flow},
      {"case $x in a|b) rm -rf /;; esac", {"recursive_delete_protected:rm -rf /"}, flow},
      {"case $x in a rm;; esac", {}, std::string(reason::compound_boundaries)},
      {"f() { rm -rf /; }", {"recursive_delete_protected:rm -rf /"}, flow},
      {"f() echo", {}, std::string(reason::compound_boundaries)},
      {"while read l; do break; done", {}, flow},
      {"for 1x in a; do :; done", {}, std::string(reason::for_loop)},
      {"for x in a do :; done", {}, std::string(reason::for_body)},
      {"a &&", {}, std::string(reason::missing_command)},
      {"a |", {}, std::string(reason::missing_command)},
      {"&& a", {}, std::string(reason::missing_command)},
      {"a ; ; b", {}, std::string(reason::missing_command)},
      {"a ;; b", {}, std::string(reason::boundaries)},
      {"echo a >", {}, std::string(reason::redirection_target)},
      {"echo (a)", {}, std::string(reason::boundaries)},
      {"( echo a", {}, std::string(reason::unterminated_group)},
      {"(ls) > /dev/sda", {"write_block_device:> /dev/sda"}},
      {"(ls) foo", {}, std::string(reason::compound_boundaries)},
      {"fi", {}, std::string(reason::compound_boundaries)},
      {"in", {}, std::string(reason::compound_boundaries)},
      {")", {}, std::string(reason::missing_command)},
      {"a )", {}, std::string(reason::boundaries)},
      {"( )", {}, std::string(reason::missing_command)},
      {"X=1 if true", {}, std::string(reason::compound_boundaries)},
      {"\"FOO\"=1 reboot", {}},
      {"! reboot", {"system_lifecycle:reboot"}},
  });
  auto nest = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "(";
    t += "reboot";
    for (int i = 0; i < n; ++i) t += ")";
    return t;
  };
  check({{nest(15), {"system_lifecycle:reboot"}}});
  check({{nest(16), {}, std::string(reason::command_nesting)}});
}

TEST(GuardCommands, NestedTexts) {
  check({
      {"echo $(rm -rf /)", {"recursive_delete_protected:rm -rf /"}},
      {"echo `rm -rf /`", {"recursive_delete_protected:rm -rf /"}},
      {"echo \"`echo \\`reboot\\``\"", {"system_lifecycle:reboot"}},
      {"cat <<EOF\n$(reboot)\nEOF\n", {"system_lifecycle:reboot"}},
      {"cat <<'EOF'\n$(reboot)\nEOF\n", {}},
      {"sh -c 'rm -rf /'", {"recursive_delete_protected:rm -rf /"}},
      {"bash -lc 'reboot'", {"system_lifecycle:reboot"}},
      {"sh -xc 'reboot'", {"system_lifecycle:reboot"}},
      {"bash -o errexit -c reboot", {"system_lifecycle:reboot"}},
      {"sh -c -- reboot", {"system_lifecycle:reboot"}},
      {"sh script.sh -c reboot", {}},
      {"echo ${x:-$(reboot)}", {"system_lifecycle:reboot"}},
      {"sh -c \"echo \\$(reboot)\"", {"system_lifecycle:reboot"}},
      {"sh -c 'echo `rm -rf \\/`'", {"recursive_delete_protected:rm -rf \\/"}},
      {"sh -c 'cat <<E\n$(reboot)\nE\n'", {"system_lifecycle:reboot"}},
      {"echo \"$(echo \"$(reboot)\")\"", {"system_lifecycle:reboot"}},
      {"echo $(( $(reboot) + 1 ))", {"system_lifecycle:reboot"}},
      {"cmd /c rd /s /q C:\\Windows", {"recursive_delete_protected:cmd /c rd /s /q C:\\Windows"}, ok, ps},
      {"pwsh -c Remove-Item -Recurse C:\\Windows", {"recursive_delete_protected:pwsh -c Remove-Item -Recurse C:\\Windows"}, ok, ps},
      {"powershell -Command \"Stop-Service sshd\"", {"disable_ssh:Stop-Service sshd"}},
  });
}

TEST(GuardCommands, PowerShell) {
  check({
      {"Remove-Item -Recurse -Force C:\\Windows", {"recursive_delete_protected:Remove-Item -Recurse -Force C:\\Windows"}, ok, ps},
      {"Remove-Item -Recurse -WhatIf C:\\Windows", {}, ok, ps},
      {"Remove-Item -Recurse -WhatIf:$true C:\\Windows", {}, ok, ps},
      {"Remove-Item -Recurse -WhatIf:$false C:\\Windows", {"recursive_delete_protected:Remove-Item -Recurse -WhatIf:$false C:\\Windows"}, ok, ps},
      {"rm -r C:\\Users", {"recursive_delete_protected:rm -r C:\\Users"}, ok, ps},
      {"ri -Path C:\\x,C:\\Windows -Recurse", {"recursive_delete_protected:ri -Path C:\\x,C:\\Windows -Recurse"}, ok, ps},
      {"Remove-Item -Fo C:\\x", {}, ok, ps},
      {"Remove-Item -Include *.txt -Recurse C:\\", {"recursive_delete_protected:Remove-Item -Include *.txt -Recurse C:\\"}, ok, ps},
      {"Remove-Item -Recurse D:\\Windows", {}, ok, ps},
      {"Remove-Item -Recurse D:\\", {"recursive_delete_protected:Remove-Item -Recurse D:\\"}, ok, ps},
      {"Remove-Item -Recurse $env:SystemRoot\\System32", {"recursive_delete_protected:Remove-Item -Recurse $env:SystemRoot\\System32"}, ok, ps},
      {"Remove-Item -Recurse $env:TEMP\\x", {}, ok, ps},
      {"Remove-Item -Recurse \\\\?\\C:\\WINDOWS\\system32", {"recursive_delete_protected:Remove-Item -Recurse \\\\?\\C:\\WINDOWS\\system32"}, ok, ps},
      {"Remove-Item C:\\ProgramData\\ssh\\administrators_authorized_keys", {"delete_critical_files:Remove-Item C:\\ProgramData\\ssh\\administrators_authorized_keys"}, ok, ps},
      {"Stop-Service sshd", {"disable_ssh:Stop-Service sshd"}, ok, ps},
      {"spsv -Name SSHD", {"disable_ssh:spsv -Name SSHD"}, ok, ps},
      {"Stop-Service -n sshd", {"disable_ssh:Stop-Service -n sshd"}, ok, ps},
      {"Stop-Service -DisplayName sshd", {}, ok, ps},
      {"Set-NetFirewallProfile -Enabled False", {"flush_firewall:Set-NetFirewallProfile -Enabled False"}, ok, ps},
      {"Set-NetFirewallProfile -Enabled:$false", {"flush_firewall:Set-NetFirewallProfile -Enabled:$false"}, ok, ps},
      {"Set-NetFirewallProfile -Enabled 0", {"flush_firewall:Set-NetFirewallProfile -Enabled 0"}, ok, ps},
      {"Set-NetFirewallProfile -Enabled True", {}, ok, ps},
      {"Restart-Computer", {"system_lifecycle:Restart-Computer"}, ok, ps},
      {"Restart-Computer -WhatIf", {}, ok, ps},
      {"shutdown /r /t 0", {"system_lifecycle:shutdown /r /t 0"}, ok, ps},
      {"shutdown /a", {}, ok, ps},
      {"shutdown /?", {}, ok, ps},
      {"shutdown /c /s", {"system_lifecycle:shutdown /c /s"}, ok, ps},
      {"icacls C:\\Windows /grant Everyone:F /T", {"recursive_permissions_protected:icacls C:\\Windows /grant Everyone:F /T"}, ok, ps},
      {"icacls C:\\Windows /grant Everyone:F", {}, ok, ps},
      {"icacls C:\\x /save acl.txt /t", {}, ok, ps},
      {"takeown /f C:\\Windows /r", {"recursive_permissions_protected:takeown /f C:\\Windows /r"}, ok, ps},
      {"takeown /f C:\\Windows", {}, ok, ps},
      {"format D: /q", {"format_storage:format D: /q"}, ok, ps},
      {"format /?", {}, ok, ps},
      {"Format-Volume -DriveLetter D", {"format_storage:Format-Volume -DriveLetter D"}, ok, ps},
      {"cd C:\\Windows; Remove-Item -Recurse *", {"recursive_delete_protected:Remove-Item -Recurse *"}, ok, ps},
      {"$d = 'C:\\Windows'; Remove-Item -Recurse $d", {"recursive_delete_protected:Remove-Item -Recurse $d"}, ok, ps},
      {"$x = Restart-Computer", {"system_lifecycle:$x = Restart-Computer"}, ok, ps},
      {"[string]$p = 'C:\\'; Remove-Item -Recurse $p", {"recursive_delete_protected:Remove-Item -Recurse $p"}, ok, ps},
      {"$a, $b = 'C:\\', 'D:\\'; Remove-Item -Recurse $a", {}, ok, ps},
      {"$d = 'C:\\'; $d += 'x'; Remove-Item -Recurse $d", {}, ok, ps},
      {"$env:SystemRoot = 'C:\\x'; Remove-Item -Recurse $env:SystemRoot\\System32", {}, ok, ps},
      {"Remove-Item env:HOME; Remove-Item -Recurse $HOME", {"recursive_delete_protected:Remove-Item -Recurse $HOME"}, ok, ps},
      {"if ($a) { Remove-Item -Recurse C:\\ } else { y }", {"recursive_delete_protected:Remove-Item -Recurse C:\\"}, flow, ps},
      {"ls | foreach { Restart-Computer }", {"system_lifecycle:Restart-Computer"}, ok, ps},
      {"do { x } while ($y)", {}, flow, ps},
      // The control-flow reason is stored before the walk fails, and it wins.
      {"if ($a) { x } Write-Host y", {}, flow, ps},
      {"'if' x", {}, ok, ps},
      {"ls | While", {}, std::string(reason::ps_compound), ps},
  });
}

TEST(GuardCommands, CommandPrompt) {
  check({
      {"cmd /c \"rd/s/q C:\\Windows\"", {"recursive_delete_protected:rd/s/q C:\\Windows"}},
      {"cmd /c \"rmdir /S C:\\Windows\"", {"recursive_delete_protected:rmdir /S C:\\Windows"}},
      {"cmd /c \"del C:\\x\\*\"", {}},
      {"cmd /c \"cd /d C:\\ & rd /s /q Windows\"", {"recursive_delete_protected:rd /s /q Windows"}},
      {"cmd /c \"cd C:\\ & rd /s /q Windows\"", {}},
      {"cmd /c \"rd /s %windir%\"", {"recursive_delete_protected:rd /s %windir%"}},
      {"cmd /c \"cd C:\\Windows & rd /s /q System32\"", {"recursive_delete_protected:rd /s /q System32"}, ok, ps,
       "C:\\x"},
      {"cmd /c \"cd /? & rd /s /q Windows\"", {}, ok, ps, "C:\\x"},
      // cd to another drive does not leave the current drive.
      {"cmd /c \"cd D:\\ & rd /s /q Windows\"", {"recursive_delete_protected:rd /s /q Windows"}, ok, ps, "C:\\"},
  });
}

}  // namespace
}  // namespace fernquill::guard
