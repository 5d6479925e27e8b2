/*
 * Ends all threads through _exit; a parent using waitpid sees only code's low eight bits.
 */
#include "end_at_once.h"

#include <unistd.h>

namespace kelmora {

void end_at_once(int code) noexcept
{
    ::_exit(code);
}

} // namespace kelmora
