#pragma once

#include "device_lines.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <functional>

namespace kelmora {

// How long a list window waits for kelmora-devices before it kills it; the
// listing itself takes a fraction of a second.
constexpr int device_scan_limit_ms = 5000;

// The helper program kelmora-devices for a program in `program_dir`: beside
// it (the build tree), or in libexec/kelmora under the same prefix (an
// installed tree). Empty if it is in neither place.
QString device_helper(const QString &program_dir);
// The same for the program that is running.
QString device_helper();

// One listing of the capture devices in a fresh process of the helper, which
// starts PortAudio anew and so sees the devices as the next start of Kelmora
// will; this program's own start of PortAudio, and its capture stream, are
// left alone. The answer comes through the event loop, which goes on
// running (and keying) meanwhile.
class device_scan : public QObject {
    Q_OBJECT
public:
    using answer = std::function<void(const device_listing &)>;

    // Starts the helper. `done` is called once, later: with the helper's
    // listing; with a failure (German) if it has not answered after
    // `limit_ms` (it is killed), crashes, or answers in a form not known
    // here; or, if it cannot be started at all, with this process's own
    // listing. Destroying the scan before that kills the helper.
    device_scan(const QString &helper, int limit_ms, answer done, QObject *parent = nullptr);
    ~device_scan() override;

private:
    void answer_with(const device_listing &listing);
    void fail(const QString &why);
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void on_error(QProcess::ProcessError error);

    QString helper_;
    int limit_ms_;
    answer done_;
    QProcess process_;
    QTimer limit_;
    bool answered_ = false;
};

} // namespace kelmora
