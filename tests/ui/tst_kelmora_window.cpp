// The real Kelmora on the test bench, its window seen from inside by the
// probe plugin (window_probe/), which logs every change of the window.
#include "capture_audio.h"
#include "station_run.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace kelmora::testbench;

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int patience_ms = 15000;

// One logged state of the window: title, size, current tab, named labels.
struct window_state {
    QJsonObject json;
    QString label(const char *name) const
    {
        return json.value("labels").toObject().value(name).toString();
    }
    QString field(const char *name) const { return json.value(name).toString(); }
};

QList<window_state> read_states(const QString &path)
{
    QList<window_state> states;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return states;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        if (line.endsWith('\n')) // a line still being written counts next time
            states.append({QJsonDocument::fromJson(line).object()});
    }
    return states;
}

} // namespace

class tst_kelmora_window : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shows_keying_and_release();
};

void tst_kelmora_window::initTestCase()
{
    // Inherited by the program through the bench's environment: Qt loads the
    // probe; Kelmora itself reads no variables.
    qputenv("QT_QPA_GENERIC_PLUGINS", "kelmora_window_probe");
    qputenv("QT_PLUGIN_PATH", KELMORA_PROBE_PLUGINS);
}

void tst_kelmora_window::shows_keying_and_release()
{
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    qputenv("KELMORA_WINDOW_PROBE", QFile::encodeName(run.file("window.log")));

    // Threshold 1000, s = 2 and a = 4: a quiet stretch (peak 300) releases,
    // a loud one (peak 2500, a 28-character bar) keys on its second loop, the
    // quiet one after it releases on its second.
    const capture_audio audio = capture_audio()
                                    .pattern(std::string(30, '.'), 2500, 300)
                                    .pattern(std::string(40, 'L'), 2500, 300)
                                    .pattern(std::string(30, '.'), 2500, 300);
    QVERIFY2(audio.write(run.file("mic.raw"), error), qPrintable(error));
    run.sound().add_capture("Mikrofon", "mic.raw");
    QVERIFY2(run.write_config({{"p", run.port().path()},
                               {"c", "0"},
                               {"t", "Prüfstand"},
                               {"i", "1000"},
                               {"s", "2"},
                               {"a", "4"},
                               {"x", "0"},
                               {"y", "0"}},
                              error),
             qPrintable(error));
    QVERIFY2(run.copy_picture(error), qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));

    const QString bar(28, u'#');
    const auto released = [](const window_state &s) {
        return s.label("l21") == "!!!Kein PTT!!!" && s.label("l3").isEmpty() &&
               s.label("l311").isEmpty() && s.label("l19") == "300";
    };
    const auto keyed = [&bar](const window_state &s) {
        return s.label("l21") == "!!!PTT wird geschaltet!!!" && s.label("l3") == bar &&
               s.label("l311") == bar && s.label("l19") == "2500";
    };
    // The three stretches in order: released, keyed, released again.
    qsizetype first_release = -1, keying = -1, second_release = -1;
    const auto seen_all = [&] {
        first_release = keying = second_release = -1;
        const QList<window_state> states = read_states(run.file("window.log"));
        for (qsizetype n = 0; n < states.size() && second_release < 0; ++n) {
            if (first_release < 0) {
                if (released(states[n]))
                    first_release = n;
            } else if (keying < 0) {
                if (keyed(states[n]))
                    keying = n;
            } else if (released(states[n])) {
                second_release = n;
            }
        }
        return second_release >= 0 || !run.running();
    };
    QVERIFY(QTest::qWaitFor(seen_all, patience_ms));
    QVERIFY2(second_release >= 0,
             qPrintable(QStringLiteral("stretches seen: released %1, keyed %2; stderr: %3")
                            .arg(first_release)
                            .arg(keying)
                            .arg(run.std_err())));

    const window_state when_keyed = read_states(run.file("window.log"))[keying];
    QCOMPARE(when_keyed.field("title"), QStringLiteral("Prüfstand   Kelmora Version 1.0"));
    QCOMPARE(when_keyed.field("size"), QStringLiteral("435x380"));
    QCOMPARE(when_keyed.field("tab"), QStringLiteral("S-METER")); // the bar is in view
    QCOMPARE(when_keyed.label("l1"), QStringLiteral("Kelmora für Funksender (WINDOWS)"));
    QCOMPARE(when_keyed.label("l171"), QStringLiteral("1000"));
    QVERIFY(when_keyed.label("fault_line").isEmpty());

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

QTEST_GUILESS_MAIN(tst_kelmora_window)
#include "tst_kelmora_window.moc"
