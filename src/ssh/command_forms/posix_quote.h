#pragma once

// POSIX single quoting: the one quoting this program relies on for command
// lines handed to a server's login shell.

#include <string>
#include <string_view>

namespace fernquill::ssh {

// `text` as one single-quoted word: every ' becomes '\'' and the whole is
// enclosed in single quotes. Every byte (NUL aside, which no shell word can
// hold) reaches the shell unchanged.
std::string posix_single_quote(std::string_view text);

// "sh -lc <command as one single-quoted word>".
std::string posix_login_shell_command(std::string_view command);

}  // namespace fernquill::ssh
