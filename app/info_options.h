#pragma once

#include <optional>

namespace kelmora {

// --help and --version, answered before anything else starts: no display,
// no settings file, no device is needed for them. If an argument asks for
// one, writes the answer to stdout and returns the exit code (0, or 1 if
// stdout would not take it); otherwise nothing. `usage` is the help text
// made from the program's manual page.
std::optional<int> answer_info_option(int argc, char **argv, const char *program,
                                      const char *usage);

} // namespace kelmora
