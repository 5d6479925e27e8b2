#include "end_at_once.h"

#include <windows.h>

namespace kelmora {

void end_at_once(int code) noexcept
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // TerminateProcess on the own process does not return; should it fail,
    // the C runtime's own immediate end.
    _exit(code);
}

} // namespace kelmora
