#include "support/test_accounts.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_lock.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace fernquill::test {
namespace {

namespace fs = std::filesystem;

// Shared by every test process; root-owned.
const fs::path kSupportDir = "/usr/local/lib/fernquill-test";
const fs::path kLockPath = "/run/fernquill-test-accounts.lock";
const fs::path kSudoersPath = "/etc/sudoers.d/fernquill-test";
constexpr const char* kSudoPassword = "fq-sudo-pass-7315";

const char* const kRecordingShell =
    "#!/bin/sh\n"
    "# Login shell of a test account: records the text it is asked to run\n"
    "# (NUL-terminated), then runs it with sh.\n"
    "if [ \"$1\" = -c ]; then printf '%s\\0' \"$2\" >>\"$HOME/received-commands\"; fi\n"
    "exec /bin/sh \"$@\"\n";

const char* const kNoTimeoutShell =
    "#!/bin/sh\n"
    "# Login shell of a test account whose PATH has no timeout.\n"
    "PATH=/usr/local/lib/fernquill-test/no-timeout-bin\n"
    "export PATH\n"
    "exec /bin/dash \"$@\"\n";

// What the account without `timeout` finds on its PATH.
constexpr std::array kNoTimeoutTools{"sh", "dash", "bash", "sleep", "cat", "echo", "printf", "kill",
                                     "ps", "true", "false", "env",  "id",  "head", "tr",     "wc"};

struct AccountSpec {
  const char* name;
  fs::path shell;
  bool sudo = false;
};

AccountSpec spec_of(TestAccountKind kind) {
  switch (kind) {
    case TestAccountKind::bash_shell: return {"fqtest-bash", "/bin/bash"};
    case TestAccountKind::dash_shell: return {"fqtest-dash", "/bin/dash"};
    case TestAccountKind::recording_shell: return {"fqtest-record", kSupportDir / "recording-shell"};
    case TestAccountKind::no_timeout: return {"fqtest-notimeout", kSupportDir / "no-timeout-shell"};
    case TestAccountKind::sudo_password: return {"fqtest-sudo", "/bin/bash", true};
  }
  throw std::logic_error("unknown test account kind");
}

void run_checked(const std::vector<std::string>& argv, std::string stdin_data = {}) {
  ProcessOptions options;
  options.stdin_data = std::move(stdin_data);
  options.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  const ProcessResult result = run_process(argv, options);
  if (!result.ok()) throw std::runtime_error("test accounts: " + argv.front() + " failed: " + result.describe());
}

std::string read_if_present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored) ? read_file(path) : std::string();
}

// Replaces `path` with `contents` (mode `mode`) unless it already holds them;
// the new file appears whole, by rename.
void install_file(const fs::path& path, std::string_view contents, fs::perms mode) {
  if (read_if_present(path) == contents && (fs::status(path).permissions() & fs::perms::mask) == mode) return;
  const fs::path staged = path.string() + ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out.flush()) throw std::runtime_error("test accounts: writing " + staged.string());
  }
  fs::permissions(staged, mode);
  fs::rename(staged, path);
}

void install_support_files() {
  fs::create_directories(kSupportDir);
  fs::permissions(kSupportDir, fs::perms(0755));
  install_file(kSupportDir / "recording-shell", kRecordingShell, fs::perms(0755));
  install_file(kSupportDir / "no-timeout-shell", kNoTimeoutShell, fs::perms(0755));
  const fs::path bin = kSupportDir / "no-timeout-bin";
  fs::create_directories(bin);
  fs::permissions(bin, fs::perms(0755));
  for (const char* tool : kNoTimeoutTools) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      const fs::path target = fs::path(dir) / tool;
      std::error_code ignored;
      if (!fs::exists(target, ignored)) continue;
      if (!fs::is_symlink(bin / tool, ignored)) fs::create_symlink(target, bin / tool);
      break;
    }
  }
}

void install_sudoers() {
  const std::string rules =
      "# Test account of the FernQuill test suite: sudo with its password.\n"
      "Defaults:fqtest-sudo lecture=never\n"
      "fqtest-sudo ALL=(ALL:ALL) ALL\n";
  if (read_if_present(kSudoersPath) == rules) return;
  // A broken sudoers file would lock sudo for everyone: check it first.
  const fs::path staged = kSupportDir / "sudoers.check";
  install_file(staged, rules, fs::perms(0440));
  run_checked({"/usr/sbin/visudo", "-c", "-q", "-f", staged.string()});
  fs::create_directories(kSudoersPath.parent_path());
  install_file(kSudoersPath, rules, fs::perms(0440));
}

std::string shadow_password(const std::string& name) {
  const spwd* entry = ::getspnam(name.c_str());
  return entry != nullptr && entry->sp_pwdp != nullptr ? entry->sp_pwdp : std::string();
}

TestAccount make_account(const AccountSpec& spec) {
  const std::string name = spec.name;
  const fs::path home = fs::path("/home") / name;
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) {
    run_checked({"/usr/sbin/useradd", "--create-home", "--home-dir", home.string(), "--shell", spec.shell.string(),
                 "--user-group", name});
  } else if (spec.shell != entry->pw_shell) {
    run_checked({"/usr/sbin/usermod", "--shell", spec.shell.string(), name});
  }
  // sshd refuses locked accounts ("!" passwords), which useradd creates.
  const std::string stored = shadow_password(name);
  if (spec.sudo) {
    if (stored.empty() || stored.starts_with('!') || stored == "*") {
      run_checked({"/usr/sbin/chpasswd"}, name + ":" + kSudoPassword + "\n");
    }
  } else if (stored != "*") {
    run_checked({"/usr/sbin/usermod", "--password", "*", name});
  }
  TestAccount account;
  account.name = name;
  account.shell = spec.shell;
  account.home = home;
  if (spec.sudo) account.password = kSudoPassword;
  return account;
}

}  // namespace

bool test_accounts_supported() { return ::geteuid() == 0; }

TestAccount ensure_test_account(TestAccountKind kind) {
  if (!test_accounts_supported()) throw std::runtime_error("test accounts: creating accounts needs root");
  const AccountSpec spec = spec_of(kind);
  // Threads of one process serialise here, processes on the file lock.
  static std::mutex mutex;
  const std::lock_guard in_process(mutex);
  const base::FileLock lock = base::FileLock::acquire(kLockPath);
  install_support_files();
  if (spec.sudo) install_sudoers();
  return make_account(spec);
}

std::vector<std::string> recorded_shell_commands(const TestAccount& account) {
  const std::string log = read_if_present(account.home / "received-commands");
  std::vector<std::string> commands;
  std::size_t start = 0;
  for (std::size_t end = log.find('\0'); end != std::string::npos; end = log.find('\0', start)) {
    commands.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return commands;
}

}  // namespace fernquill::test
