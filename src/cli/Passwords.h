#pragma once

#include "cli/CommandLine.h"
#include "engine/Password.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace quillset::cli {

// The passwords of --password-file (one a line, from a file or `in`; empty lines skipped, a line's
// carriage return dropped) and then the one --ask-password asks on the terminal (/dev/tty, without
// echo) into list. Returns a usage error's message, or nothing. Every buffer that held a password is
// wiped before it is let go; with either option the process makes no core dump.
std::optional<std::string> readPasswords(const Options& options, std::istream* in, engine::PasswordList& list);

} // namespace quillset::cli
