#pragma once

// The line recorder's log of the test process itself, which runs with the
// recorder preloaded (see CMakeLists.txt), read as it grows.
#include "virtual_port.h"

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace kelmora::testbench {

class own_line_log {
public:
    // Points the recorder at this log and its fault switch. The recorder
    // opens its log at the first line change, so one log for the whole run:
    // call this before any, and read what came after the last read.
    bool start(QString &error)
    {
        if (!dir_.isValid() || qEnvironmentVariableIsEmpty("LD_PRELOAD")) {
            error = QStringLiteral("run with the line recorder preloaded, in a writable TMPDIR");
            return false;
        }
        qputenv("KELMORA_LINE_LOG", QFile::encodeName(dir_.filePath("lines.log")));
        qputenv("KELMORA_LINE_FAULT", QFile::encodeName(fault_switch()));
        return true;
    }

    QString dir() const { return dir_.path(); }
    // While this file exists every line request fails with EIO.
    QString fault_switch() const { return dir_.filePath("port.fault"); }

    // The changes logged since the last call.
    std::vector<line_event> fresh()
    {
        const std::vector<line_event> all = read_line_log(dir_.filePath("lines.log"));
        const std::vector<line_event> tail(all.begin() + static_cast<std::ptrdiff_t>(seen_),
                                           all.end());
        seen_ = all.size();
        return tail;
    }
    QString fresh_trace() { return trace_of(fresh()); }

private:
    QTemporaryDir dir_;
    std::size_t seen_ = 0;
};

} // namespace kelmora::testbench
