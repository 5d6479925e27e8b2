#include "transmission_log.h"

#include "ptt_state_text.h"

namespace kelmora {

namespace {

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'f', 2) + QLatin1Char('s');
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
        break;
    }
    return QStringLiteral("Programmende");
}

log_entry entry(out_priority priority, const QDateTime &when, const QString &rest)
{
    return {priority, log_stamp(when) + QLatin1Char(' ') + rest};
}

QString field(const char *key, const QString &value)
{
    return QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + log_value(value);
}

} // namespace

QString log_stamp(const QDateTime &when)
{
    // Written out by hand: Qt's ISO form leaves the offset out for local
    // time, and writes "Z" for UTC.
    const int offset = when.offsetFromUtc() / 60; // minutes
    const int away = offset < 0 ? -offset : offset;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(away / 60, 2, 10, QLatin1Char('0'))
               .arg(away % 60, 2, 10, QLatin1Char('0'));
}

QString log_value(const QString &value)
{
    bool plain = !value.isEmpty();
    for (const QChar ch : value)
        plain = plain && ch != u' ' && ch != u'"' && ch != u'\\' && ch.isPrint();
    if (plain)
        return value;
    QString out = QStringLiteral("\"");
    for (const QChar ch : value) {
        if (ch == u'"' || ch == u'\\')
            out += QLatin1Char('\\') + ch;
        else if (ch == u'\n')
            out += QStringLiteral("\\n");
        else if (ch == u'\r')
            out += QStringLiteral("\\r");
        else if (ch == u'\t')
            out += QStringLiteral("\\t");
        else if (ch != u' ' && !ch.isPrint())
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out + QLatin1Char('"');
}

log_entry start_line(const QDateTime &when, const start_facts &facts)
{
    QString text = QStringLiteral("START") + field("ptt", facts.ptt) +
                   field("soundkarte", QString::number(facts.card)) +
                   field("name", facts.card_name) + field("i", facts.i) + field("s", facts.s) +
                   field("a", facts.a) + field("tot", facts.tot);
    text += !facts.lines.isEmpty()  ? field("lines", facts.lines)
            : !facts.gpio.isEmpty() ? field("gpio", facts.gpio)
                                    : field("rig", facts.rig);
    if (!facts.format.isEmpty())
        text += field("format", facts.format);
    return entry(out_priority::info, when, text);
}

log_entry on_line(const QDateTime &when, int peak)
{
    return entry(out_priority::info, when, QStringLiteral("EIN spitze=%1").arg(peak));
}

log_entry transmission_line(const QDateTime &when, const transmission &t)
{
    return entry(out_priority::info, when,
                 QStringLiteral("SENDUNG dauer=%1 spitze=%2 ende=%3")
                     .arg(seconds(t.ms))
                     .arg(t.peak)
                     .arg(end_word(t.why)));
}

log_entry fault_line(const QDateTime &when, const QString &fault)
{
    const bool off = fault.endsWith(QString::fromUtf8(ptt_off_text));
    return entry(out_priority::fault, when,
                 QStringLiteral("STÖRUNG") +
                     field("ptt", off ? QStringLiteral("aus") : QStringLiteral("vielleicht_an")) +
                     field("meldung", fault));
}

log_entry fault_over_line(const QDateTime &when, qint64 lasted_ms)
{
    return entry(out_priority::info, when,
                 QStringLiteral("STÖRUNG_VORBEI dauer=") + seconds(lasted_ms));
}

log_entry time_out_line(const QDateTime &when, const QString &tot)
{
    return entry(out_priority::warning, when,
                 QStringLiteral("SENDEZEIT_ÜBERSCHRITTEN") + field("tot", tot + QLatin1Char('s')));
}

log_entry end_line(const QDateTime &when, int transmissions, bool ptt_off)
{
    return entry(ptt_off ? out_priority::info : out_priority::fault, when,
                 QStringLiteral("ENDE sendungen=%1 ptt=%2")
                     .arg(transmissions)
                     .arg(ptt_off ? QStringLiteral("aus") : QStringLiteral("vielleicht_an")));
}

} // namespace kelmora
