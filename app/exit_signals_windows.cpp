// Windows' counterparts of SIGINT, SIGTERM and SIGHUP: the console's control
// events (Ctrl+C, Ctrl+Break, the console window closed, logoff and shutdown
// for a program started from a console) and, for the windows, the end of
// the session (WM_ENDSESSION at logoff and shutdown).
#include "end_at_once.h"
#include "exit_signals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <atomic>
#include <windows.h>

namespace kelmora {

namespace {
std::atomic<bool> quit_pending{false};
std::atomic<exit_signals::emergency_hook> hook{nullptr};
std::atomic<exit_signals::emergency_release> release_fn{nullptr};
// Set when the program has ended the ordinary way (PTT cleared, the log
// written): a console handler for a close, logoff or shutdown waits for it,
// since Windows ends the process as soon as the handler returns.
HANDLE ended_event = nullptr;
constexpr DWORD orderly_end_ms = 4000; // Windows allows 5 s at a console close
// The program's end for the end of the session; on the main thread only.
exit_signals::orderly_end session_end_run;

// Both run on the thread that asks: a console handler's own, or the main
// thread in the session's end, so CAT's release (not for a signal handler)
// may run here too.
// True only if the output confirmed PTT off (the lines' hook does not say).
bool release_in_emergency()
{
    if (const exit_signals::emergency_hook release = hook.load())
        release();
    else if (const exit_signals::emergency_release release = release_fn.load())
        return release();
    return false;
}

void quit_soon()
{
    // From any thread: the event loop quits when it comes round.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

BOOL WINAPI on_console_event(DWORD event)
{
    // The handler runs on a thread of its own.
    if (quit_pending.exchange(true)) {
        // The first one has not ended the program: end it now.
        release_in_emergency();
        end_at_once(128 + 2);
    }
    quit_soon();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the ordinary end its
        // time, and clear PTT here if it did not come.
        if (ended_event == nullptr || WaitForSingleObject(ended_event, orderly_end_ms) != 0)
            release_in_emergency();
    }
    return TRUE;
}

// Windows asks every top-level window before a logoff or shutdown
// (WM_QUERYENDSESSION, answered yes by Qt) and then tells it that the session
// ends (WM_ENDSESSION): from that answer on the process may be ended at any
// moment, so PTT goes off right here, first of all.
//
// Qt's own handling of WM_ENDSESSION quits the event loop and returns,
// expecting the process to be killed: what follows the event loop would run
// only until then, if at all (wine lets it run for a moment while its
// wineboot ends the other windows, then terminates it). So the program's end
// runs here, inside the message, and the process ends with it.
class session_end_filter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_ENDSESSION || msg->wParam == 0)
            return false; // wParam 0: the logoff or shutdown was called off
        quit_pending = true;
        const bool released = release_in_emergency();
        if (!session_end_run) {
            // No end of the program's own (SOUNDKARTE, a Kelmora still
            // starting): Qt's own handling follows.
            quit_soon();
            return false;
        }
        const bool off = session_end_run(released);
        end_at_once(off ? 0 : 1);
    }
};

session_end_filter session_end;
} // namespace

exit_signals::exit_signals(QObject *parent) : QObject(parent)
{
    ended_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&on_console_event, TRUE);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(&session_end);
}

exit_signals::~exit_signals()
{
    hook = nullptr;
    release_fn = nullptr;
    session_end_run = nullptr;
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(&session_end);
    if (ended_event != nullptr)
        SetEvent(ended_event);
}

void exit_signals::set_emergency_hook(emergency_hook release)
{
    hook = release;
}

void exit_signals::set_emergency_release(emergency_release release)
{
    release_fn = release;
}

void exit_signals::set_session_end(orderly_end end)
{
    session_end_run = std::move(end);
}

bool exit_signals::quit_requested()
{
    return quit_pending.load();
}

} // namespace kelmora
