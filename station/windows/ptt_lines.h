#pragma once

#include "port_identity.h"
#include "station_link.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <string>

namespace kelmora {

// The serial port whose DTR and RTS key the transmitter, on Windows: a COM
// port opened through the Win32 API (QSerialPort's overlapped event wait
// does not suit a port that only ever switches two lines). The behaviour is
// that of the Linux one:
//
//   keyed     -> DTR high, then RTS high (only the chosen lines)
//   released  -> DTR low,  then RTS low
//   opened    -> both low  (the driver may raise them as the port opens;
//                           the port's settings say DTR_CONTROL_DISABLE and
//                           RTS_CONTROL_DISABLE, so nothing raises them again)
//   closed    -> both low  (cleared first; the driver drops them at the last
//                           close of the handle, which Windows also does
//                           when the process dies)
//   back      -> reopened about once a second after a failure
class ptt_lines : public ptt_switch {
public:
    static constexpr unsigned baud = 9600;
    static constexpr int read_timeout_ms = 3000;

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

    // Opens the port and clears both lines; false, with the error in German
    // (a port that does not exist: with the COM ports Windows has), if any
    // of it failed. The port is closed then.
    bool open(std::string &error);
    bool key(std::string &error) override;
    bool unkey(std::string &error) override;
    bool close() override;

    bool lines_cleared() const noexcept { return lines_cleared_; }

    // Clears DTR, then RTS, from any thread: two EscapeCommFunction calls on
    // a handle opened for overlapped use, so a call stuck on the main thread
    // does not hold this one up. No lock, no allocation.
    bool release_now() noexcept override;

private:
    bool set_lines(bool on, std::string &error);
    bool open_port(std::string &error);
    bool clear_both();
    bool escape(unsigned long function);
    void close_port();
    std::string lines_failure() const;

    QString port_name_;
    chosen_lines keying_;
    identity_source identify_;
    // The open port's HANDLE; null when closed.
    std::atomic<void *> handle_{nullptr};
    unsigned long last_system_error_ = 0;
    bool lines_cleared_ = false;
    QElapsedTimer since_failure_;
    std::string last_error_;

    static_assert(std::atomic<void *>::is_always_lock_free, "release_now() must not lock");
};

} // namespace kelmora
