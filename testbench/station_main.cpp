// kelmora-station: runs the real Kelmora on the simulated station and
#include "process_tools.h"
// shows it keying. A German phrase with pauses plays in real time into a
// virtual sound card; each PTT change Kelmora makes on the virtual serial
// port is printed as it happens, with its time from the start of the audio.
// Without a screen Kelmora's window goes to an Xvfb of its own, and a
// screenshot of S-METER is taken while it transmits.
#include "simulated_station.h"
#include "spoken_phrase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>

using namespace kelmora::testbench;

namespace {

// Settings of the demo: the phrase peaks at -3 dBFS (about 23000) and is
// silent between words, so 2000 tells speech from silence; s = 2 keys on
// the second loud loop; a = 20 holds PTT through 10 quiet loops (0.47 s),
// longer than the gaps inside a sentence, shorter than the pauses.
const QMap<QString, QString> demo_settings{{"t", "Simulation"}, {"i", "2000"}, {"s", "2"},
                                           {"a", "20"},         {"x", "0"},    {"y", "0"}};
const QString window_title = QStringLiteral("Simulation   Kelmora Version 1.0");
constexpr int loud_level = 2000;
constexpr int screenshot_delay_ms = 400; // keyed this long: the bar is drawn

std::atomic<bool> interrupted{false};

void on_signal(int)
{
    interrupted = true;
}

void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "kelmora-station: %s\n", text.toUtf8().constData());
    return 1;
}

screen_kind pick_screen(const QString &wanted)
{
    if (wanted == QLatin1String("xvfb"))
        return screen_kind::virtual_x;
    if (wanted == QLatin1String("offscreen"))
        return screen_kind::offscreen;
    if (wanted == QLatin1String("own"))
        return screen_kind::own;
    return qEnvironmentVariableIsEmpty("DISPLAY") ? screen_kind::virtual_x : screen_kind::own;
}

QString seconds(double s)
{
    return QString::number(s, 'f', 2) + QStringLiteral(" s");
}

// Sums up the transmissions as the changes come in.
struct ptt_tally {
    int transmissions = 0;
    std::int64_t keyed_ns = 0;
    std::int64_t keyed_since = 0; // 0 while released

    void add(const ptt_change &change)
    {
        if (change.on) {
            ++transmissions;
            keyed_since = change.ns;
        } else if (keyed_since != 0) {
            keyed_ns += change.ns - keyed_since;
            keyed_since = 0;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Runs Kelmora on a simulated station: spoken German into a virtual sound "
                       "card in real time, PTT on a virtual serial port, printed live."));
    options.addHelpOption();
    const QCommandLineOption phrase_option(QStringLiteral("phrase"),
                                           QStringLiteral("A sentence to speak (repeatable)."),
                                           QStringLiteral("text"));
    const QCommandLineOption pause_option(QStringLiteral("pause"),
                                          QStringLiteral("Seconds between sentences."),
                                          QStringLiteral("seconds"), QStringLiteral("1.5"));
    const QCommandLineOption screen_option(
        QStringLiteral("screen"), QStringLiteral("auto (default), xvfb, own or offscreen."),
        QStringLiteral("kind"), QStringLiteral("auto"));
    const QCommandLineOption shot_option(
        QStringLiteral("screenshot"),
        QStringLiteral("PNG of the S-METER tab while keyed (on Xvfb only)."),
        QStringLiteral("file"));
    const QCommandLineOption program_option(
        QStringLiteral("kelmora"), QStringLiteral("The Kelmora program to run."),
        QStringLiteral("path"), QStringLiteral(KELMORA_PROGRAM));
    const QCommandLineOption card_option(
        QStringLiteral("card"),
        QStringLiteral("server (default: a PulseAudio source) or direct (a card ALSA reads "
                       "itself)."),
        QStringLiteral("kind"), QStringLiteral("server"));
    options.addOptions(
        {phrase_option, pause_option, screen_option, shot_option, program_option, card_option});
    options.process(app);

    QStringList texts = options.values(phrase_option);
    if (texts.isEmpty())
        texts = QStringList{QStringLiteral("Hallo, hier spricht die simulierte Station."),
                            QStringLiteral("Kelmora schaltet den Sender mit der Stimme."),
                            QStringLiteral("Ende der Durchsage.")};
    const screen_kind screen = pick_screen(options.value(screen_option));
    const QString shot = screen == screen_kind::virtual_x ? options.value(shot_option) : QString();

    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }

    const std::optional<card_kind> card = card_kind_named(options.value(card_option));
    if (!card)
        return fail(QStringLiteral("--card takes server or direct, not %1")
                        .arg(options.value(card_option)));
    simulated_station station(*card);
    QString error;
    spoken_phrase phrase;
    if (!station.prepare(screen, demo_settings, error) ||
        !speak(texts, options.value(pause_option).toDouble(), loud_level, station.run().dir(),
               phrase, error))
        return fail(error);
    say(QStringLiteral("Simulierte Station: Soundkarte %1 = Mikrofon (in Echtzeit), PTT an %2%3")
            .arg(station.sound_card())
            .arg(station.run().port().path(),
                 station.display().isEmpty()
                     ? QString()
                     : QStringLiteral(", Bildschirm Xvfb %1").arg(station.display())));
    if (!station.start(options.value(program_option), error))
        return fail(error);

    const std::int64_t start_ns = station.play(phrase.raw);
    for (std::size_t n = 0; n < phrase.parts.size(); ++n)
        say(QStringLiteral("Satz %1  %2 bis %3  „%4“")
                .arg(n + 1)
                .arg(seconds(phrase.parts[n].from_s), seconds(phrase.parts[n].to_s),
                     phrase.parts[n].text));

    ptt_tally tally;
    bool shot_taken = shot.isEmpty(), stopping = false;
    // The audio ends in a pause longer than the release delay, so PTT is
    // off by then; Kelmora is then ended the ordinary way (it clears the
    // lines as it ends). Closing its window ends the run as well.
    for (;;) {
        for (const ptt_change &change : station.wait_for_changes(20)) {
            tally.add(change);
            say(QStringLiteral("%1   %2").arg(change.on ? QStringLiteral("PTT EIN")
                                                        : QStringLiteral("PTT AUS"),
                                              seconds(double(change.ns - start_ns) / 1e9)));
        }
        // Kelmora's own reports (faults), not the libraries' chatter.
        for (const QString &message : station.new_messages()) {
            if (message.startsWith(QLatin1String("Kelmora")))
                say(QStringLiteral("  (%1)").arg(message));
        }
        if (!shot_taken && station.keyed() &&
            monotonic_ns() - tally.keyed_since > screenshot_delay_ms * 1'000'000LL) {
            shot_taken = screenshot(station.display(), window_title, shot, error);
            say(shot_taken ? QStringLiteral("Bildschirmfoto von S-METER beim Senden: %1")
                                 .arg(QDir::toNativeSeparators(QFileInfo(shot).absoluteFilePath()))
                           : QStringLiteral("  (%1)").arg(error));
            shot_taken = true; // one try is enough
        }
        if (!station.running()) {
            if (!stopping)
                say(QStringLiteral("Kelmora wurde beendet (Fenster geschlossen)."));
            break;
        }
        if (!stopping && (interrupted || !station.playing())) {
            stopping = true;
            if (!station.stop())
                say(QStringLiteral("  (Kelmora endete nicht auf SIGTERM und wurde abgebrochen.)"));
        }
    }
    for (const ptt_change &change : station.wait_for_changes(0))
        tally.add(change); // the lines cleared at the very end

    say(QStringLiteral("Zusammenfassung: %1 %2, PTT zusammen %3 getastet.")
            .arg(tally.transmissions)
            .arg(tally.transmissions == 1 ? QStringLiteral("Sendung") : QStringLiteral("Sendungen"),
                 seconds(double(tally.keyed_ns) / 1e9)));
    if (interrupted)
        return 130;
    if (station.exit_code() != 0)
        return fail(QStringLiteral("Kelmora ended with exit code %1:\n%2")
                        .arg(station.exit_code())
                        .arg(station.run().std_err().trimmed()));
    if (!shot_taken)
        return fail(
            QStringLiteral("no screenshot: PTT was never on for %1 ms").arg(screenshot_delay_ms));
    return 0;
}
