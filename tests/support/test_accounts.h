#pragma once

// Local user accounts for integration tests that log in to an SshdRig as
// someone other than the test's own user: accounts with different login
// shells, one whose shell records what it was asked to run, one whose PATH
// has no `timeout`, and one that may use sudo with a password.
//
//   FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS();
//   const auto account = test::ensure_test_account(test::TestAccountKind::dash_shell);
//   test::SshdRig rig;                       // any rig: its key logs in as any account
//   run_process(rig.ssh_argv("echo hi", account.name), ...);
//
// Accounts have fixed names (fqtest-...) and are created on first use by
// whichever test needs them; creation is idempotent and serialised across
// processes with a file lock, so tests running in parallel share them.
// Creating accounts needs root; elsewhere tests skip. Nothing of root's
// account or of the machine's sshd is changed.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fernquill::test {

enum class TestAccountKind {
  bash_shell,       // fqtest-bash: login shell /bin/bash
  dash_shell,       // fqtest-dash: login shell /bin/dash
  recording_shell,  // fqtest-record: appends each -c text to its log, then runs it with /bin/sh
  no_timeout,       // fqtest-notimeout: login shell dash whose PATH has no `timeout`
  sudo_password,    // fqtest-sudo: login shell bash, a password, and sudo for any command with it
};

struct TestAccount {
  std::string name;
  std::filesystem::path shell;
  std::filesystem::path home;
  std::string password;  // empty unless the account has one
};

// Whether accounts can be created (the tests run as root).
bool test_accounts_supported();

// Creates the account (and what it needs) unless it is already in place and
// describes it. Throws std::runtime_error with the reason on failure.
TestAccount ensure_test_account(TestAccountKind kind);

// Every text the recording shell received with -c, oldest first. The log is
// shared by all tests using the account: look for your own text.
std::vector<std::string> recorded_shell_commands(const TestAccount& account);

}  // namespace fernquill::test

#define FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS()                             \
  do {                                                                     \
    if (!::fernquill::test::test_accounts_supported()) {                   \
      GTEST_SKIP() << "test accounts are created only when running as root"; \
    }                                                                      \
  } while (false)
