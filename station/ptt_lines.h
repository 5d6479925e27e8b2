#pragma once

#include "port_identity.h"
#include "station_link.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QString>

#include <atomic>
#include <string>

namespace kelmora {

// The serial port whose DTR and RTS key the transmitter through a transistor
// stage. No data goes over the line.
//
//   keyed     -> DTR high, then RTS high (only the chosen lines; a line not
//                chosen stays low from open to close)
//   released  -> DTR low,  then RTS low
//   opened    -> both low  (the system raises them when a port opens)
//   closed    -> both low  (cleared first; HUPCL is in force at every close,
//                           so the kernel drops them too, even if we crash)
//   back      -> reopened only if it is the device opened at start
class ptt_lines : public ptt_switch {
public:
    static constexpr qint32 baud = 9600;
    // The port is opened with a 3 s read time-out in mind, but nothing is
    // ever read from it, so the value has nothing to act on.
    static constexpr int read_timeout_ms = 3000;

    // The lines that key the transmitter; an interface may wire only one.
    struct chosen_lines {
        bool dtr = true;
        bool rts = true;
    };

    explicit ptt_lines(QString port_name, identity_source identify = system_port_identity);
    ptt_lines(QString port_name, chosen_lines keying,
              identity_source identify = system_port_identity);
    ~ptt_lines() override; // close()
    ptt_lines(const ptt_lines &) = delete;
    ptt_lines &operator=(const ptt_lines &) = delete;

    // Opens the port, sets HUPCL and clears both lines. False, with the
    // error in German, if any of it failed; the port is closed then, and the
    // error ends with what became of the lines.
    bool open(std::string &error);
    // DTR on, then RTS on. A failure clears both lines and closes the port;
    // the next call, a second later, reopens it.
    bool key(std::string &error) override;
    // DTR off, then RTS off (both tried, whatever the first did); true only
    // if both were cleared. A failure closes the port as key() does.
    bool unkey(std::string &error) override;
    // Clears both lines and closes the port; true if the clearing succeeded
    // (false too if the port was not open).
    bool close() override;

    // Whether DTR and RTS are known to be low: the last clearing of both
    // succeeded and nothing raised them since (a close after it keeps it
    // true). Only then may the caller say that PTT is off.
    bool lines_cleared() const noexcept { return lines_cleared_; }

    // Clears DTR, then RTS, straight on the port's descriptor, for a
    // watchdog thread or a signal handler when the event loop hangs; true if
    // both ioctls succeeded, false if they failed or the port is not open.
    // Async-signal-safe and thread-safe: no locks, no allocation, no Qt.
    // It does not change lines_cleared().
    bool release_now() noexcept override;

private:
    bool set_lines(bool on, std::string &error);
    // At a reopen, `check_identity` refuses another device at the name.
    bool open_port(std::string &error, bool check_identity);
    bool is_own_device(std::string &error);
    bool clear_both();
    void close_port();
    std::string library_text() const;
    std::string lines_failure() const;

    QString port_name_;
    chosen_lines keying_;
    identity_source identify_;
    port_identity own_; // the device opened at start
    QSerialPort ser;
    // A copy of the open port's descriptor for release_now(); -1 before
    // every close.
    std::atomic<int> fd_{-1};
    QSerialPort::SerialPortError open_error_ = QSerialPort::NoError;
    bool device_opened_ = false; // the last open attempt got as far as opening the device
    bool lines_cleared_ = false;
    QElapsedTimer since_failure_; // paces reopening a port that went away
    std::string last_error_;

    static_assert(std::atomic<int>::is_always_lock_free, "release_now() must not lock");
};

} // namespace kelmora
