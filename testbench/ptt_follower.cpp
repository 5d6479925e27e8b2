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
    // "<ns> DTR 1", "<ns> RTS 0", a refused one with " EIO" after it.
    for (const QByteArray &row : partial_.left(end).split('\n')) {
        const QList<QByteArray> fields = row.split(' ');
        if (fields.size() != 3 || fields[1] != "DTR")
            continue;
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
