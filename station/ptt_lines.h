#pragma once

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
//   keyed     -> DTR high, then RTS high
//   released  -> DTR low,  then RTS low
//   opened    -> both low  (the system raises them when a port opens)
//   closed    -> both low  (HUPCL: the kernel drops them, even if we crash)
class ptt_lines : public ptt_switch {
public:
    static constexpr qint32 baud = 9600;
    // The port is opened with a 3 s read time-out in mind, but nothing is
    // ever read from it, so the value has nothing to act on.
    static constexpr int read_timeout_ms = 3000;

    explicit ptt_lines(QString port_name);
    ~ptt_lines() override;

    bool open(std::string &error);
    bool key(std::string &error) override;
    bool unkey(std::string &error) override;
    bool release_now() noexcept override;

private:
    bool set_lines(bool on, std::string &error);
    bool open_port(std::string &error);
    void close_port();
    std::string library_text() const;
    std::string lines_failure() const;

    QString port_name_;
    QSerialPort ser;
    QElapsedTimer since_failure_; // paces reopening a port that went away
    std::string last_error_;
    std::atomic<int> fd_{-1}; // the open port's descriptor, for release_now()
};

} // namespace kelmora
