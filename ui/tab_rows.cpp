/*
 * Builds the contents of the window's tabs as plain data, without creating a widget. tab_pages
 * chains calls on a temporary column for each page, and each call appends rows to one vector that
 * rows() hands over at the end. Small helpers turn the settings and the start-up results into
 * single sentences, choosing the wording by the PTT output in use. Rows that change later carry
 * only an object name here, so the text and the names are the whole link to the window. No state
 * outlives a call.
 */
#include "tab_rows.h"

#include <QStringList>

#include <string>

namespace kelmora {

namespace {

// Stacks rows top to bottom, so that each table below reads like the tab.
class column {
public:
    // Each adding method returns this same column, which is what lets a chain run on a temporary.
    // That reference must not be kept past the statement. A count of zero or less adds nothing.
    column &blank(int count = 1)
    {
        // An empty initializer leaves the defaults of tab_row: kind text, no text, no name, no
        // wrapping. A blank line is therefore an ordinary label with nothing in it.
        for (int n = 0; n < count; ++n)
            rows_.push_back({});
        return *this;
    }
    column &text(const QString &text, bool wraps = false)
    {
        rows_.push_back({row_kind::text, text, {}, wraps});
        return *this;
    }
    // A row the window rewrites; empty until the first report.
    column &named(const char *name)
    {
        // The name has to match the one the window looks the row up by, so renaming it here alone
        // breaks that link. wraps keeps its default, false.
        rows_.push_back({row_kind::text, {}, QString::fromLatin1(name)});
        return *this;
    }
    column &button(const QString &caption, const char *name)
    {
        rows_.push_back({row_kind::button, caption, QString::fromLatin1(name)});
        return *this;
    }
    column &picture(const char *name)
    {
        // The row says only where the picture stands and what it is called; it holds no image or
        // file path.
        rows_.push_back({row_kind::picture, {}, QString::fromLatin1(name)});
        return *this;
    }
    // Ends a chain. The result is a copy, so it stays valid when the temporary column is
    // destroyed.
    std::vector<tab_row> rows() const { return rows_; }

private:
    std::vector<tab_row> rows_;
};

// fromStdString reads the bytes as UTF-8, so umlauts in a settings value survive only if the value
// is stored in that encoding.
QString text_of(const std::string &value)
{
    return QString::fromStdString(value);
}

// Which lines key the transmitter (the settings file's "lines").
QString lines_row(const settings &values)
{
    // The PTT output is tested before dtr and rts, because those two matter only when the serial
    // lines key. With cat or cm108 their values are ignored.
    if (values.ptt == ptt_output::cat)
        return QStringLiteral("Die PTT schaltet das Funkgerät per CAT-Befehl (Hamlib).");
    if (values.ptt == ptt_output::cm108)
        return QStringLiteral("Es wird GPIO %1 der USB-Soundkarte bei Sendung auf High "
                              "geschaltet.")
            .arg(values.cm108_gpio);
    if (values.dtr && values.rts)
        return QStringLiteral("Es werden DTR und RTS bei Sendung auf High geschaltet.");
    // Relies on exactly one of the two being set: dtr alone gives "nur DTR ... RTS bleibt Low".
    // Only dtr is looked at, so with neither set the sentence would still name RTS.
    return QStringLiteral("Es wird nur %1 bei Sendung auf High geschaltet, %2 bleibt Low.")
        .arg(values.dtr ? QStringLiteral("DTR") : QStringLiteral("RTS"),
             values.dtr ? QStringLiteral("RTS") : QStringLiteral("DTR"));
}

// After the index of the active card: its name when c named it, and the
// format it captures in when it is not Kelmora's own, " (USB Audio; 48000
// Hz, 1 Kanal)".
QString card_details(const opened_station &opened)
{
    QStringList details;
    for (const QString &detail : {opened.card_name, opened.card_format}) {
        if (!detail.isEmpty())
            details << detail;
    }
    // Without details the result is empty rather than " ()", so the index stands alone. With only
    // a format it is " (48000 Hz, 1 Kanal)"; the separator appears only when both parts are there.
    return details.isEmpty() ? QString()
                             : QStringLiteral(" (%1)").arg(details.join(QStringLiteral("; ")));
}

// The output in use, where the lines' port would be.
QString output_row(const settings &values, const opened_station &opened)
{
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a "%2" inside the rig's name would be taken for a place to fill.
    if (values.ptt == ptt_output::cat)
        return QStringLiteral("Rig:  %1 an %2").arg(opened.rig, text_of(values.rig_port));
    // This text arrives as a complete sentence from start-up, so it gets no prefix.
    if (values.ptt == ptt_output::cm108)
        return opened.gpio;
    return QStringLiteral("Port:  ") + text_of(values.p);
}

} // namespace

std::vector<tab_page> tab_pages(const settings &values, const opened_station &opened)
{
    // Pages are stored in the order they are pushed, and rows in the order they are chained;
    // nothing sorts them afterwards.
    std::vector<tab_page> pages;

    pages.push_back({QStringLiteral("S-METER"), column()
                                                    .blank()
                                                    .named("l1")
                                                    .blank(2)
                                                    .named("l2")
                                                    .blank()
                                                    .named("l3")
                                                    .named("l311")
                                                    .blank(10)
                                                    .rows()});

    pages.push_back({QStringLiteral("ISTWERT"), column()
                                                    .blank()
                                                    .named("l14")
                                                    .blank(2)
                                                    .named("l17")
                                                    .named("l171")
                                                    .named("l18")
                                                    .named("l19")
                                                    .blank()
                                                    .named("l21")
                                                    .blank(5)
                                                    .rows()});

    // The index comes from what was opened, not from the settings. Wrapping depends on the name
    // alone, so an index followed only by a format stays on one line.
    pages.push_back(
        {QStringLiteral("SOUNDKARTE"),
         column()
             .blank()
             .text(QStringLiteral("Aktive Soundkarte die gewählt wurde, mit dem INDEX:   ") +
                       QString::number(opened.card) + card_details(opened),
                   !opened.card_name.isEmpty()) // a card's name can be long
             .blank()
             .text(QStringLiteral("Bitte nutzen Sie die Soundkarten Suche,"))
             .text(QStringLiteral("um die richtige Soundkarte zu finden."))
             .text(QStringLiteral("Wenn Sie sie gefunden haben, merken Sie sich"))
             .text(QStringLiteral("den INDEX, er steht ganz links und tragen"))
             .text(QStringLiteral("die Zahl in die CONFIG Datei unter Soundkarte ein."))
             .blank(2)
             .text(QStringLiteral("# Soundkarten Suche #"))
             .blank()
             .button(QStringLiteral("Suchen"), "b")
             .blank(2)
             .rows()});

    // Both delays are shown from their text member, with no number formatted here. By the loop
    // rate given below, a delay of 43 is about two seconds: 43 * 1024 / 22000 = 2.0.
    pages.push_back(
        {QStringLiteral("DELAY`S"),
         column()
             .blank()
             .text(QStringLiteral("Hier stehen die grade verwendeten Delays!"))
             .text(QStringLiteral("Eine Aenderung erfolgt manuell in der CONFIG Datei!"))
             .blank()
             .text(QStringLiteral("Sendeverzoegerung:    ") + text_of(values.s.text))
             .blank()
             .text(QStringLiteral("Abfallverzoegerung:    ") + text_of(values.a.text))
             .blank(2)
             .text(QStringLiteral("!!!Zur Info!!!"))
             .text(QStringLiteral("Die Zahlen, sind keine Sekunden! Das ist ein Programm Loop"))
             // One loop is one 1024-frame buffer at 22000 Hz: 21.5 a second.
             .text(QStringLiteral("Eine Sekunde hat ca. 21 Loops. Je nach Rechnergeschwindigkeit."))
             .blank(2)
             .rows()});

    // Three rows here depend on values.ptt: output_row, lines_row and the closing sentence. The
    // two helpers treat whatever is not cat or cm108 as the serial lines, while the closing
    // sentence tests for lines itself. A new kind of output needs a case in all three, or the tab
    // contradicts itself.
    pages.push_back(
        {QStringLiteral("COM-PORT"),
         column()
             .blank()
             .text(QStringLiteral("Hier steht der grade verwendete Com-Port!"))
             .text(QStringLiteral("Eine Aenderung erfolgt manuell in der CONFIG Datei!"))
             .blank()
             // A device's name can be long.
             .text(output_row(values, opened), values.ptt == ptt_output::cm108)
             .blank(2)
             .text(QStringLiteral("!!! Zur Info !!!"))
             .text(lines_row(values))
             .text(values.ptt != ptt_output::lines
                       ? QStringLiteral("DTR und RTS werden nicht geschaltet.")
                       : QStringLiteral("Um eventuell eine LED als kontrolle zu schalten."))
             .blank(4)
             .rows()});

    // Nothing on this page depends on the settings or on start-up.
    pages.push_back(
        {QStringLiteral("SCHALTUNG"),
         column()
             .blank()
             .text(QStringLiteral("### Die RS232 zu PTT als Schaltung ###"))
             .text(QStringLiteral("!!! Schaltungsnachbau ist auf eigener Verantwortung !!!"))
             .text(
                 QStringLiteral("!!! Der Programmierer distanziert sich von jeglicher Haftung !!!"))
             .blank()
             .text(QStringLiteral("### R1=10Kohm, T1=BC547, D1=1N4148 Sperrichtung R1 ###"))
             .picture("bild")
             .blank(7)
             .rows()});

    // Stations, channel and contact are placeholders for whoever hands the
    // program on to put their own in.
    pages.push_back(
        {QStringLiteral("INFO"),
         column()
             .blank()
             .text(QStringLiteral("### Funk-Freunde ###"))
             .text(QStringLiteral("Relaisstation (Beispiel) – Sprechfunk und Echolink"))
             .text(QStringLiteral("Funkstation (Beispiel) – Packet-Radio und APRS"))
             .text(QStringLiteral("Chat-Kanal (Beispiel) über den Echolink-Knoten (Beispiel)"))
             .blank()
             .text(QStringLiteral("### Vielen Dank an den Zeichner ###"))
             .text(QStringLiteral("- für das Hardware-Schaltbild RS232 -> PTT"))
             .blank()
             .text(QStringLiteral("### Programmierer ###"))
             .text(QStringLiteral("Kelmora ist für den Amateurfunk geschrieben, ohne Gewähr."))
             .text(QStringLiteral("Fragen und Hinweise bitte an:"))
             .text(QStringLiteral("Programmierer (Beispiel)"))
             .text(QStringLiteral("E-Mail: kontakt@example.org"))
             .rows()});

    // The pages own their strings and keep no reference to values or opened, so both may change or
    // go away afterwards. A later change to either shows only after another call.
    return pages;
}

} // namespace kelmora
