#include "parent_console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kelmora {

namespace {
bool usable(HANDLE handle)
{
    // A handle value inherited from a parent may mean nothing here.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Gives the C library's descriptor `fd`, its `stream` and the Win32 handle
// `which` to the console's output.
void to_console(DWORD which, FILE *stream, int fd)
{
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
    if (opened < 0) {
        CloseHandle(console);
        return;
    }
    if (opened != fd) {
        const bool moved = _dup2(opened, fd) == 0;
        _close(opened);
        if (!moved)
            return;
    }
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    // A C library may have marked the stream as having no descriptor at
    // all when the program started (wine's does, and its freopen() then
    // refuses the stream): it writes to `fd` from now on.
    if (_fileno(stream) < 0)
        stream->_file = fd;
}
} // namespace

void use_parent_console()
{
    const bool out = usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool err = usable(GetStdHandle(STD_ERROR_HANDLE));
    if (out && err)
        return;
    // Refused as "access denied" when the program has a console already
    // (wine attaches a program to its starter's console by itself, without
    // handing it the handles); refused otherwise when there is none to
    // write to: started by a double-click.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return;
    // 1 and 2: what the line queue writes to.
    if (!out)
        to_console(STD_OUTPUT_HANDLE, stdout, 1);
    if (!err)
        to_console(STD_ERROR_HANDLE, stderr, 2);
}

} // namespace kelmora
