/* Test-only Windows console program, never in the zip: runs a Windows
 * program in this console the way cmd.exe runs a program of the window
 * system, and sends it the console's control events.
 *
 *   kelmora-console [options] -- program [arguments...]
 *
 *   --no-std-handles  the program gets no standard handles, as Windows
 *                     starts a window-system program from a console (wine
 *                     would hand it this console's)
 *   --stdout FILE     its stdout goes to FILE instead, the others nowhere
 *   --no-console      it is started with no console and no standard handles,
 *                     as from the desktop by a double-click
 *   --ctrl-c-when FILE  once FILE exists, send CTRL_C_EVENT to the console
 *                     (this program ignores it); wine 8 does not deliver
 *                     CTRL_BREAK_EVENT
 *   --count N         that many, one right after the other
 *
 * Exits with the program's exit code; 200 and a line on stderr if it could
 * not run it. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int fail(const char *what)
{
    fprintf(stderr, "kelmora-console: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 200;
}

/* Appends `arg` to `line`, in quotes if it has a space. */
static void append(wchar_t *line, size_t size, const wchar_t *arg)
{
    const int quoted = wcschr(arg, L' ') != NULL;
    if (line[0] != L'\0')
        wcsncat(line, L" ", size - wcslen(line) - 1);
    if (quoted)
        wcsncat(line, L"\"", size - wcslen(line) - 1);
    wcsncat(line, arg, size - wcslen(line) - 1);
    if (quoted)
        wcsncat(line, L"\"", size - wcslen(line) - 1);
}

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL)
        return fail("no command line");
    int no_handles = 0, no_console = 0, count = 1;
    const wchar_t *out_file = NULL, *when = NULL;
    int n = 1;
    for (; n < argc && wcscmp(argv[n], L"--") != 0; ++n) {
        if (wcscmp(argv[n], L"--no-std-handles") == 0)
            no_handles = 1;
        else if (wcscmp(argv[n], L"--no-console") == 0)
            no_console = no_handles = 1;
        else if (wcscmp(argv[n], L"--stdout") == 0 && n + 1 < argc)
            out_file = argv[++n];
        else if (wcscmp(argv[n], L"--ctrl-c-when") == 0 && n + 1 < argc)
            when = argv[++n];
        else if (wcscmp(argv[n], L"--count") == 0 && n + 1 < argc)
            count = _wtoi(argv[++n]);
        else
            return fail("unknown option");
    }
    if (n + 1 >= argc)
        return fail("no program after --");
    static wchar_t line[32768];
    for (++n; n < argc; ++n)
        append(line, sizeof line / sizeof line[0], argv[n]);

    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    BOOL inherit = FALSE;
    if (no_handles || out_file != NULL) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        if (out_file != NULL) {
            SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, TRUE};
            startup.hStdOutput = CreateFileW(out_file, GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                                             CREATE_ALWAYS, 0, NULL);
            if (startup.hStdOutput == INVALID_HANDLE_VALUE)
                return fail("cannot create the --stdout file");
            inherit = TRUE;
        }
    }
    /* Explorer, which starts a program on a double-click, has no console
     * for the program to find either. */
    if (no_console)
        FreeConsole();
    const DWORD flags = no_console ? DETACHED_PROCESS : 0;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, inherit, flags, NULL, NULL, &startup, &process))
        return fail("cannot start the program");
    /* Ctrl+C reaches this program too. Ignored only from here on: a child
     * started meanwhile would inherit the ignoring. */
    if (when != NULL) {
        SetConsoleCtrlHandler(NULL, TRUE);
        while (GetFileAttributesW(when) == INVALID_FILE_ATTRIBUTES) {
            if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
                break;
        }
        for (int sent = 0; sent < count; ++sent) {
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
                fail("GenerateConsoleCtrlEvent failed");
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 200;
    GetExitCodeProcess(process.hProcess, &code);
    return (int)code;
}
