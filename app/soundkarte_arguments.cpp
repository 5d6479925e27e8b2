/*
 * Filters --liste out of argv in place, keeping the other arguments in their order, and ends the
 * shortened array with a null pointer.
 */
#include "soundkarte_arguments.h"

#include <cstring>

namespace kelmora {

soundkarte_request read_soundkarte_arguments(int &argc, char **argv)
{
    soundkarte_request request;
    int kept = 1;
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "--liste") == 0)
            request.list_only = true;
        else
            argv[kept++] = argv[n];
    }
    argc = kept;
    argv[argc] = nullptr;
    return request;
}

} // namespace kelmora
