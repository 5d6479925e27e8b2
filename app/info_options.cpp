/*
 * Goes through the arguments in order; the first --help or --version decides the exit code, and
 * others are skipped without complaint.
 */
#include "info_options.h"

#include <cstdio>
#include <cstring>

namespace kelmora {

std::optional<int> answer_info_option(int argc, char **argv, const char *program, const char *usage)
{
    for (int n = 1; n < argc; ++n) {
        const bool help = std::strcmp(argv[n], "--help") == 0;
        if (!help && std::strcmp(argv[n], "--version") != 0)
            continue;
        std::printf("%s %s\n", program, KELMORA_VERSION);
        if (help)
            std::printf("\n%s", usage);
        // Buffered output may fail only when flushed, so the flush comes before the verdict.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    return std::nullopt;
}

} // namespace kelmora
