#include "ptt_follower.h"

#include <QList>

namespace kelmora::testbench {

std::vector<ptt_change> ptt_follower::poll()
{
    std::vector<ptt_change> changes;
    if (!file_.isOpen()) {
        file_.setFileName(path_);
        if (!file_.open(QIODevice::ReadOnly))
            return changes; // not written yet
    }
    partial_ += file_.readAll();
    const qsizetype end = partial_.lastIndexOf('\n');
    if (end < 0)
        return changes;
    // "<ns> DTR 1", "<ns> RTS 0", a refused one with " EIO" after it, a
    // drop by the hang-up on close with " HUP".
    for (const QByteArray &row : partial_.left(end).split('\n')) {
        const QList<QByteArray> fields = row.split(' ');
        const bool hangup = fields.size() == 4 && fields[3] == "HUP";
        if ((fields.size() != 3 && !hangup) || fields[1] != "DTR")
            continue;
        if (!hangup)
            ++dtr_requests_;
        const bool on = fields[2] == "1";
        if (on != keyed_) {
            keyed_ = on;
            changes.push_back({fields[0].toLongLong(), on});
        }
    }
    partial_.remove(0, end + 1);
    return changes;
}

} // namespace kelmora::testbench
