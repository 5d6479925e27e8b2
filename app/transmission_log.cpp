/*
 * Builds the lines of the station log and queues them on the log stream. The builders only return
 * text; log_line sends it. START and ENDE take the time at which they are built, SENDUNG the
 * stored time at which the transmission began.
 */
#include "transmission_log.h"

#include "line_output.h"

namespace kelmora {

namespace {
QString stamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString end_word(transmission::end why)
{
    switch (why) {
    case transmission::end::quiet:
        return QStringLiteral("Stille");
    case transmission::end::time_out:
        return QStringLiteral("Sendezeit");
    case transmission::end::fault:
        return QStringLiteral("Störung");
    case transmission::end::program_end:
        // Leaves the switch for the return below, which also gives the function a result for a
        // value outside the enumeration.
        break;
    }
    return QStringLiteral("Programmende");
}
} // namespace

QString start_line(const QString &ptt, const QString &card, const QString &format)
{
    QString line = QStringLiteral("%1 START ptt=%2 soundkarte=%3")
                       .arg(stamp(QDateTime::currentDateTime()), ptt, card);
    if (!format.isEmpty())
        line += QStringLiteral(" format=\"%1\"").arg(format);
    return line;
}

QString transmission_line(const transmission &t)
{
    // The cast to double keeps the fraction: 3250 ms becomes 3.25, where whole-number division
    // would give 3.00.
    return QStringLiteral("%1 SENDUNG dauer=%2s spitze=%3 ende=%4")
        .arg(stamp(t.began), QString::number(double(t.ms) / 1000, 'f', 2))
        .arg(t.peak)
        .arg(end_word(t.why));
}

QString end_line(int transmissions)
{
    return QStringLiteral("%1 ENDE sendungen=%2")
        .arg(stamp(QDateTime::currentDateTime()))
        .arg(transmissions);
}

void log_line(const QString &line)
{
    post(out_stream::log, out_priority::info, line.toStdString());
}

} // namespace kelmora
