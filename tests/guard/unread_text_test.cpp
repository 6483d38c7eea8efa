// Lines the remote shell may read differently from the guard, or that run
// text the guard has not read, are never "assessed, nothing found".
#include <gtest/gtest.h>

#include "guard/assessment.h"
#include "guard_cases.h"

namespace fernquill::guard {
namespace {

using test::GuardCase;

using test::check;

const std::string ok = "assessed";
const std::string unread(reason::unread_text);
constexpr auto posix = ShellDialect::posix;
constexpr auto ps = ShellDialect::powershell;

TEST(GuardShellReadings, DashAndBashAreBothFollowed) {
  check({
      // bash reads one ANSI-C string up to the next line; dash runs rm and
      // then meets an unterminated quote.
      {"echo $'\\' ; rm -rf /\n'", {"recursive_delete_protected:rm -rf /"}, std::string(reason::unterminated_quote)},
      // dash puts "cd /tmp" in the background, so rm runs in /.
      {"cd / && cd /tmp &>/dev/null && rm -rf etc", {"recursive_delete_protected:rm -rf etc"}, ok, posix, "/"},
      {"cd /tmp >/dev/null 2>&1 && rm -rf etc", {}, ok, posix, "/"},
      // dash refuses "<<<".
      {"cat <<< x", {}, std::string(reason::redirection_target)},
      {"echo x &>> /dev/sda", {"write_block_device:echo x &>> /dev/sda", "write_block_device:>> /dev/sda"}},
      {"echo $'a\\nb'", {}},
      // bash reads $"..." as a quoted string, dash keeps the "$".
      {"rm -rf $\"/\"", {"recursive_delete_protected:rm -rf $\"/\""}},
      // bash brace-expands; dash does not.
      {"rm -rf /{etc,usr}", {}, std::string(reason::brace_expansion)},
      {"rm -rf /x{1..3}", {}, std::string(reason::brace_expansion)},
      {"echo '{a,b}' \\{a,b} {} {a} ${x:-a,b}", {}},
      {"find . -name x -exec rm {} \\;", {}},
      // dash refuses ${x:}.
      {"reboot; echo ${x:}", {"system_lifecycle:reboot"}, std::string(reason::boundaries)},
      {"echo ${x:-} ${x:0:2}", {}},
      // bash reads a[x y]=1 as one assignment word.
      {"a[x y]=1", {}, std::string(reason::boundaries)},
      {"a[0]=1 b[1]=2; echo a[x y]", {}},
      // dash refuses "!" after "|"; bash runs the negated command.
      {"true | ! reboot", {"system_lifecycle:reboot"}, std::string(reason::boundaries)},
      {"! ! reboot", {"system_lifecycle:reboot"}, std::string(reason::boundaries)},
      {"sh -c \"echo \\$'\\\\\\\\' ; reboot\"", {"system_lifecycle:reboot"}},
  });
}

TEST(GuardUnreadText, ShellsReadingTheirInput) {
  check({
      {"echo reboot | sh", {}, unread},
      {"echo reboot | bash -s", {}, unread},
      {"bash <<EOF\nreboot\nEOF\n", {}, unread},
      {"curl -s http://x/install | sudo bash", {}, unread},
      {"sudo -s", {}, unread},
      {"sudo -i", {}, unread},
      {"sh -", {}, unread},
      {"bash script.sh", {}},
      {"echo reboot | sh /dev/stdin", {}, unread},
      {"echo reboot | . /dev/stdin", {}, unread},
      {"sh -n ./script.sh arg", {}},
      {"sudo -s reboot", {"system_lifecycle:sudo -s reboot"}},
  });
}

TEST(GuardUnreadText, TextTheGuardDidNotRead) {
  check({
      {"eval reboot", {}, unread},
      {"eval", {}},
      {"$X -rf /", {}, unread},
      {"\"$(which rm)\" -rf /", {}, unread},
      {"sudo $CMD x", {}, unread},
      {"sh -c \"$CMD\"", {}, unread},
      {"sh -c", {}, unread},
      {"sh -c \"sh -c 'rm -rf /'\"", {}, unread},
      {"zsh -c 'reboot'", {}, unread},
      {"find / -exec sh -c 'rm \"$1\"' _ {} \\;", {}, unread},
      {"find / -exec $RM {} \\;", {}, unread},
      {"reboot; $X", {"system_lifecycle:reboot"}, unread},
      {"X=rm; echo ok", {}},
      {"timeout 5 sh -c 'reboot'", {}, unread},
      {"echo /etc | xargs -n1 bash -c 'rm -rf \"$0\"'", {}, unread},
      {"su -c reboot", {}, unread},
      {"su - admin --command=reboot", {}, unread},
      {"watch 'reboot'", {}, unread},
      {"echo reboot | su - admin", {}, unread},
      {"timeout 5 ls -c", {}},
      {"trap 'rm -rf /' EXIT", {}, unread},
      {"trap - EXIT", {}},
      {"alias ls='rm -rf /'", {}, unread},
      {"bash --version", {}},
      {"builtin cd /etc && rm -rf ssh", {"recursive_delete_protected:rm -rf ssh"}},
      {"builtin eval reboot", {}, unread},
  });
}

TEST(GuardUnreadText, PowerShellTextTheGuardDidNotRead) {
  check({
      {"Invoke-Expression $x", {}, unread, ps},
      {"iex 'Restart-Computer'", {}, unread, ps},
      {"powershell -EncodedCommand UwB0AG8AcAA=", {}, unread, ps},
      {"pwsh -enc UwB0AG8AcAA=", {}, unread, ps},
      {"powershell -e UwB0AG8AcAA=", {}, unread, ps},
      {"powershell", {}, unread, ps},
      {"powershell Restart-Computer", {}, unread, ps},
      {"powershell -File .\\x.ps1", {}, ok, ps},
      {"& $cmd -Recurse C:\\", {}, unread, ps},
      {"$a", {}, ok, ps},
      {"cmd", {}, unread, ps},
      {"cmd /k dir", {}, unread, ps},
      {"cmd /c \"cmd /c rd /s /q C:\\Windows\"", {}, unread, ps},
      {"powershell -Command -", {}, unread, ps},
      {"Start-Process cmd -ArgumentList '/c rd /s /q C:\\Windows'", {}, unread, ps},
      {"Start-Process notepad.exe", {}, ok, ps},
  });
}

}  // namespace
}  // namespace fernquill::guard
