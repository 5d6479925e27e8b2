/*
 * Keys a transmitter by raising DTR and RTS of a COM port and drops both lines again on release,
 * failure and closing. The main path runs from key() and unkey() through set_lines() to escape(),
 * which makes the driver call and notes its error. A failed switch closes the port, and later
 * key() or unkey() calls try to reopen it. The atomic handle_ is what release_now() shares with
 * the other methods; the remaining members have no protection against use from several threads.
 */
#include "ptt_lines.h"

#include "com_ports.h"

#include <windows.h>

namespace kelmora {

namespace {
constexpr int reopen_every_ms = 1000;

HANDLE as_handle(void *handle)
{
    return static_cast<HANDLE>(handle);
}
} // namespace

ptt_lines::ptt_lines(QString port_name, identity_source identify)
    : ptt_lines(std::move(port_name), chosen_lines{}, std::move(identify))
{
}

ptt_lines::ptt_lines(QString port_name, chosen_lines keying, identity_source identify)
    : port_name_(std::move(port_name)), keying_(keying), identify_(std::move(identify))
{
}

ptt_lines::~ptt_lines()
{
    close();
}

bool ptt_lines::open(std::string &error)
{
    // The advice below is added for this explicit open only; the retries in set_lines() call
    // open_port() directly and so do not read the registry's port list each time.
    if (open_port(error))
        return true;
    switch (last_system_error_) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        error += " Vorhanden: " + com_port_list() +
                 ". Der Geräte-Manager zeigt die Nummer des Adapters unter „Anschlüsse (COM & "
                 "LPT)“.";
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        error += " Ein anderes Programm benutzt die Schnittstelle; bitte es beenden.";
        break;
    default:
        break;
    }
    return false;
}

bool ptt_lines::open_port(std::string &error)
{
    last_system_error_ = 0;
    const std::string cannot_open =
        "Die serielle Schnittstelle „" + port_name_.toStdString() + "“ lässt sich nicht öffnen";
    // Expects handle_ to be null: the store below replaces its value without closing what was
    // there.
    const std::wstring path = com_port_path(port_name_.toStdWString());
    // Overlapped, so that release_now() on another thread is not queued
    // behind a call that hangs in the driver; every call used here waits
    // for its own completion.
    const HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        last_system_error_ = GetLastError();
        error = cannot_open + " (" + system_error_text(last_system_error_) + ").";
        return false;
    }
    // Stored before the port is configured, because clear_both() reaches the port through handle_
    // and release_now() can then act on it during the setup too.
    handle_.store(port, std::memory_order_release);
    lines_cleared_ = false;
    // No flow control and no line raised by the driver: from here on only
    // EscapeCommFunction moves DTR and RTS.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Read first, so that the fields not set below keep the driver's values.
    bool set = GetCommState(port, &dcb) != 0;
    if (set) {
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        set = SetCommState(port, &dcb) != 0;
    }
    if (!set) {
        // Taken before clear_both(), whose own driver calls would replace the thread's last error.
        last_system_error_ = GetLastError();
        error = cannot_open + " (" + system_error_text(last_system_error_) + ").";
        // The lines are cleared even though the settings failed, as the driver may have raised
        // them on opening. The result outlives the port and decides which sentence the user gets.
        lines_cleared_ = clear_both();
        close_port();
        error += lines_cleared_ ? " DTR und RTS sind aus."
                                : " Bitte nachsehen, ob der Sender auf Empfang ist.";
        return false;
    }
    if (!clear_both()) {
        error = lines_failure();
        close_port();
        return false;
    }
    return true;
}

bool ptt_lines::key(std::string &error)
{
    return set_lines(true, error);
}

bool ptt_lines::unkey(std::string &error)
{
    return set_lines(false, error);
}

bool ptt_lines::close()
{
    // False here means that there was nothing to clear, as on a second close(); lines_cleared_
    // keeps the result of the last attempt.
    if (handle_.load(std::memory_order_acquire) == nullptr)
        return false;
    const bool cleared = clear_both();
    close_port();
    return cleared;
}

bool ptt_lines::release_now() noexcept
{
    // Goes to the driver directly and not through escape(), which writes last_system_error_, a
    // plain member that the main thread uses. Both results are taken before they are combined, so
    // a failure on DTR does not skip RTS.
    const HANDLE port = as_handle(handle_.load(std::memory_order_acquire));
    if (port == nullptr)
        return false;
    const bool dtr_cleared = EscapeCommFunction(port, CLRDTR) != 0;
    const bool rts_cleared = EscapeCommFunction(port, CLRRTS) != 0;
    return dtr_cleared && rts_cleared;
}

bool ptt_lines::set_lines(bool on, std::string &error)
{
    if (handle_.load(std::memory_order_acquire) == nullptr) {
        // The port went away earlier: try it again about once a second.
        if (since_failure_.isValid() && since_failure_.elapsed() < reopen_every_ms) {
            error = last_error_;
            return false;
        }
        // Restarted before the attempt, so a failing reopen counts as well. After a failure at 0
        // ms, a call at 400 ms gets the stored error at once and one at 1000 ms tries the port
        // again.
        since_failure_.start();
        if (!open_port(error)) {
            last_error_ = error;
            return false;
        }
    }
    if (on) {
        lines_cleared_ = false;
        // A line that is not chosen counts as done, and RTS is left alone if DTR fails.
        if ((!keying_.dtr || escape(SETDTR)) && (!keying_.rts || escape(SETRTS)))
            return true;
    } else if (clear_both()) {
        return true;
    }
    // The text is built before clear_both() below, which may overwrite last_system_error_ with an
    // error of its own.
    error = lines_failure();
    last_error_ = error;
    if (on)
        clear_both();
    // Closing sends the next call down the reopen path above, where open_port() clears both lines
    // before anything is keyed.
    close_port();
    since_failure_.start();
    return false;
}

bool ptt_lines::escape(unsigned long function)
{
    const HANDLE port = as_handle(handle_.load(std::memory_order_acquire));
    if (port != nullptr && EscapeCommFunction(port, function) != 0)
        return true;
    last_system_error_ = GetLastError();
    return false;
}

bool ptt_lines::clear_both()
{
    // Both tried, whatever the first did: either may be the one that keys.
    const bool dtr_cleared = escape(CLRDTR);
    const bool rts_cleared = escape(CLRRTS);
    lines_cleared_ = dtr_cleared && rts_cleared;
    return lines_cleared_;
}

void ptt_lines::close_port()
{
    // release_now() keeps off the handle from here on.
    const HANDLE port = as_handle(handle_.exchange(nullptr, std::memory_order_acq_rel));
    if (port != nullptr)
        CloseHandle(port);
}

std::string ptt_lines::lines_failure() const
{
    return "An der seriellen Schnittstelle „" + port_name_.toStdString() +
           "“ lassen sich DTR und RTS nicht schalten (" + system_error_text(last_system_error_) +
           ").";
}

} // namespace kelmora
