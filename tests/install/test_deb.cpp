// The .deb: built by CPack from this build, its contents listed and unpacked,
// the unpacked Kelmora started through its launcher on the virtual station,
// and both programs asked for --help and --version.
#include "capture_audio.h"
#include "package_tools.h"
#include "station_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kelmora::testbench;
using namespace kelmora::package;

namespace {

// Paths without a leading slash, because the tests put either " ./" (the listing) or root_ and "/"
// (the unpacked tree) before them. Each must be present; a further file in the package fails no
// test.
const QStringList shipped = {
    "usr/bin/Kelmora",
    "usr/bin/SOUNDKARTE",
    "usr/bin/kelmora-start",
    "usr/bin/kelmora-ptt-off",
    "usr/libexec/kelmora/kelmora-devices",
    "usr/share/kelmora/config",
    "usr/share/kelmora/bildschalt1.gif",
    "usr/share/applications/kelmora.desktop",
    "usr/share/applications/soundkarte.desktop",
    "usr/lib/systemd/system/kelmora@.service",
    "usr/lib/sysusers.d/kelmora.conf",
    "usr/lib/udev/rules.d/60-kelmora-cm108.rules",
};

} // namespace

// Builds and unpacks the package once, in initTestCase, and lets the other tests work on that one
// result. Qt Test runs initTestCase first and skips the rest if it fails, so each test may rely on
// deb_ and root_ being set. The tests that start Kelmora or its launcher bring their own home or
// working folder, so the unpacked tree serves them all.
class test_deb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lists_the_programs_picture_config_and_desktop_entries();
    void unpacks_them_in_place();
    void maintainer_scripts_make_the_user_and_stop_the_stations();
    void launcher_refuses_what_it_does_not_know_data();
    void launcher_refuses_what_it_does_not_know();
    void first_start_places_config_and_picture_in_the_users_folder();
    void unpacked_kelmora_keys_on_the_virtual_station();
    void answers_help_and_version_and_nothing_else_data();
    void answers_help_and_version_and_nothing_else();
    void help_says_what_the_manual_page_says_data();
    void help_says_what_the_manual_page_says();

private:
    // Holds the built package, the unpacked tree and the control files, and removes them when the
    // test object goes.
    QTemporaryDir work_;
    QString deb_;
    QString root_; // where the package is unpacked
};

void test_deb::initTestCase()
{
    QVERIFY(work_.isValid());
    QString error;
    QVERIFY2(build_deb(KELMORA_CPACK_CONFIG, work_.filePath("pkg"), deb_, error),
             qPrintable(error));
    root_ = work_.filePath("root");
    QVERIFY2(unpack_deb(deb_, root_, error), qPrintable(error));
}

void test_deb::lists_the_programs_picture_config_and_desktop_entries()
{
    int code = 0;
    const QString listing = QString::fromUtf8(run_tool("dpkg-deb", {"-c", deb_}, &code));
    QCOMPARE(code, 0);
    // The space with "./" before the path and the newline after it make this a match of the whole
    // path: "usr/share/kelmora/config" is not found in a line that ends in "config.old".
    for (const QString &path : shipped)
        QVERIFY2(listing.contains(" ./" + path + "\n"), qPrintable(path + " not in\n" + listing));
}

void test_deb::unpacks_them_in_place()
{
    for (const QString &path : shipped)
        QVERIFY2(QFile::exists(root_ + "/" + path), qPrintable(path));
    // QFile::exists says nothing about the mode, so the execute bit is asked for separately.
    for (const char *program : {"Kelmora", "SOUNDKARTE", "kelmora-start"})
        QVERIFY(QFileInfo(root_ + "/usr/bin/" + QLatin1String(program)).isExecutable());
    QCOMPARE(read_file(root_ + "/usr/share/kelmora/config"),
             read_file(KELMORA_SOURCE_DIR "/config"));
    QCOMPARE(read_file(root_ + "/usr/share/kelmora/bildschalt1.gif"),
             read_file(KELMORA_SOURCE_DIR "/bildschalt1.gif"));
    // The newlines on both sides pin the whole line, so a TryExec= line or an Exec= line with
    // further arguments does not pass.
    QVERIFY(read_file(root_ + "/usr/share/applications/kelmora.desktop")
                .contains("\nExec=kelmora-start Kelmora\n"));
    QVERIFY(read_file(root_ + "/usr/share/applications/soundkarte.desktop")
                .contains("\nExec=kelmora-start SOUNDKARTE\n"));
}

void test_deb::maintainer_scripts_make_the_user_and_stop_the_stations()
{
    const QString control = work_.filePath("control");
    int code = 0;
    const QByteArray out = run_tool("dpkg-deb", {"-e", deb_, control}, &code);
    QVERIFY2(code == 0, out.constData());
    for (const char *script : {"postinst", "prerm"}) {
        const QString path = control + "/" + QLatin1String(script);
        QVERIFY2(QFileInfo(path).isExecutable(), script);
        // Byte for byte, so packaging must neither fill in nor rewrite anything in the scripts.
        QCOMPARE(read_file(path),
                 read_file(KELMORA_SOURCE_DIR "/packaging/" + QLatin1String(script)));
    }
    // postinst names the sysusers.d entry by the name the package installs.
    QVERIFY(read_file(control + "/postinst").contains("systemd-sysusers kelmora.conf\n"));
}

void test_deb::launcher_refuses_what_it_does_not_know_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown program") << QStringList{"Kelmor"} << "Unbekanntes Programm: Kelmor";
    QTest::newRow("--folder without its folder")
        << QStringList{"--folder"} << "kelmora-start: Nach --folder fehlt der Ordner.";
}

// 64 (EX_USAGE), before anything is copied or started.
void test_deb::launcher_refuses_what_it_does_not_know()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty home makes the check at the end count: a Kelmora folder in it could only come from
    // this launcher run.
    env.insert("HOME", home.path());
    int code = 0;
    const QString out =
        QString::fromUtf8(run_tool(root_ + "/usr/bin/kelmora-start", arguments, &code, env));
    QCOMPARE(code, 64);
    QVERIFY2(out.contains(says), qPrintable(out));
    QVERIFY(!QFile::exists(home.filePath("Kelmora")));
}

void test_deb::first_start_places_config_and_picture_in_the_users_folder()
{
    QTemporaryDir home;
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    launcher.setProcessEnvironment(env);
    // No arguments at all: the launcher has to choose the program itself, and the checks below
    // expect Kelmora. QProcess rather than run_tool, because the message is looked for on stderr
    // alone.
    launcher.start(root_ + "/usr/bin/kelmora-start", {});
    QVERIFY(launcher.waitForFinished(20000));
    const QString err = QString::fromUtf8(launcher.readAllStandardError());

    // Both copies are compared before the skip below, so a machine that has the port still tests
    // the copying.
    QCOMPARE(read_file(home.filePath("Kelmora/config")), read_file(KELMORA_SOURCE_DIR "/config"));
    QCOMPARE(read_file(home.filePath("Kelmora/bildschalt1.gif")),
             read_file(KELMORA_SOURCE_DIR "/bildschalt1.gif"));
    // The sample names /dev/ttyUSB0, which a test machine does not have: so
    // Kelmora did start there, read the copied config and stopped at the port.
    if (QFile::exists("/dev/ttyUSB0"))
        QSKIP("this machine has a /dev/ttyUSB0");
    // The launcher has to pass on the program's own exit code; one of its own, such as the 64 for
    // wrong arguments, would fail here.
    QCOMPARE(launcher.exitCode(), 3);
    QVERIFY2(err.contains("„/dev/ttyUSB0“ lässt sich nicht öffnen"), qPrintable(err));
}

void test_deb::unpacked_kelmora_keys_on_the_virtual_station()
{
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    QVERIFY2(capture_audio().pattern("LLLLLLLL", 8000, 0).write(run.file("mic.raw"), error),
             qPrintable(error));
    run.sound().add_capture("Mikrofon", "mic.raw");

    // The user's folder already has an edited config: the launcher keeps it
    // and adds only the picture.
    const QString folder = run.file("home/Kelmora");
    QVERIFY(QDir().mkpath(folder));
    QFile config(folder + "/config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The port's path belongs to this run, so the first line differs from the sample's, and the
    // check after the start can tell a kept config from an overwritten one.
    config.write("p = " + run.port().path().toUtf8() +
                 "\nc = 0\nt = Paket\ni = 1000\ns = 0\na = 2\nx = 0\ny = 0\n");
    // Closing flushes the buffered text to disk, which has to happen before the launcher starts
    // Kelmora on it.
    config.close();

    QProcessEnvironment extra;
    // The folder prepared above is "Kelmora" below this home, the same place the launcher used at
    // a first start.
    extra.insert("HOME", run.file("home"));
    QVERIFY2(run.start(root_ + "/usr/bin/kelmora-start", {"Kelmora"}, extra, error),
             qPrintable(error));
    QVERIFY2(run.wait_for_line_events(6, 10000), qPrintable(run.std_err()));
    // Four whole events of five characters, space included, make 20, and "DTR" makes 23. The cut
    // falls just before the fifth event's level, so that level is left open; waiting for six
    // events ensures that the trace is long enough.
    QCOMPARE(trace_of(run.line_events()).left(23), QStringLiteral("DTR0 RTS0 DTR1 RTS1 DTR"));
    QVERIFY(QFile::exists(folder + "/bildschalt1.gif"));
    QVERIFY(read_file(folder + "/config").startsWith("p = " + run.port().path().toUtf8()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

// For --version the third column is the complete output, for --help only its beginning; the test
// compares them accordingly.
void test_deb::answers_help_and_version_and_nothing_else_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("begins");
    const QString version = QStringLiteral(KELMORA_VERSION);
    QTest::newRow("Kelmora --version") << "Kelmora"
                                       << "--version"
                                       << "Kelmora " + version + "\n";
    QTest::newRow("Kelmora --help") << "Kelmora"
                                    << "--help"
                                    << "Kelmora " + version + "\n\nAufruf: Kelmora [--help";
    QTest::newRow("SOUNDKARTE --version") << "SOUNDKARTE"
                                          << "--version"
                                          << "SOUNDKARTE " + version + "\n";
    QTest::newRow("SOUNDKARTE --help")
        << "SOUNDKARTE"
        << "--help"
        << "SOUNDKARTE " + version + "\n\nAufruf: SOUNDKARTE [--liste | --help";
    // Without the option it would set a GPIO pin: it must only answer.
    QTest::newRow("kelmora-ptt-off --version") << "kelmora-ptt-off"
                                               << "--version"
                                               << "kelmora-ptt-off " + version + "\n";
    QTest::newRow("kelmora-ptt-off --help")
        << "kelmora-ptt-off"
        << "--help"
        << "kelmora-ptt-off " + version + "\n\nAufruf: kelmora-ptt-off [--help";
}

// With no display to open and a broken config in the folder: had the
// program started Qt's window system it would abort, had it read the
// settings file it would end with 2. It only answers, on stdout, and
// ends with 0.
void test_deb::answers_help_and_version_and_nothing_else()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, begins);
    QTemporaryDir folder;
    QFile config(folder.filePath("config"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("kein Schlüssel\n");
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: with an inherited "offscreen" a program could start Qt's window
    // system without any display, and the test would not notice.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    int code = 0;
    const QString out =
        QString::fromUtf8(run_tool("sh",
                                   {"-c", "cd \"$1\" && exec \"$2\" \"$3\" 2>/dev/null", "-",
                                    folder.path(), root_ + "/usr/bin/" + program, option},
                                   &code, env));
    QCOMPARE(code, 0);
    QVERIFY2(out.startsWith(begins), qPrintable(out));
    if (option == "--version")
        QCOMPARE(out, begins);
    else
        QVERIFY2(out.contains("\n  --version  zeigt die Version und endet\n"), qPrintable(out));
    // The config must still be the only file, so answering an option may not leave a log or a
    // settings file in the working folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{"config"});
}

void test_deb::help_says_what_the_manual_page_says_data()
{
    // Two columns because the names differ in case: the program SOUNDKARTE has the page
    // soundkarte.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    QTest::newRow("Kelmora") << "Kelmora"
                             << "kelmora";
    QTest::newRow("SOUNDKARTE") << "SOUNDKARTE"
                                << "soundkarte";
    QTest::newRow("kelmora-ptt-off") << "kelmora-ptt-off"
                                     << "kelmora-ptt-off";
}

// The help, line by line and in its order, is the ÜBERSICHT of the page as
// man shows it (indented by seven columns).
void test_deb::help_says_what_the_manual_page_says()
{
    QFETCH(QString, program);
    QFETCH(QString, page);
    int code = 0;
    const QString help =
        QString::fromUtf8(run_tool(root_ + "/usr/bin/" + program, {"--help"}, &code));
    QCOMPARE(code, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // man wraps to the terminal's width and writes in the locale's character set; both are fixed
    // here so that the lines and the "Ü" of the heading compare equal on every machine.
    env.insert("MANWIDTH", "80");
    env.insert("LC_ALL", "C.UTF-8");
    const QString text = QString::fromUtf8(
        run_tool("man", {"-l", root_ + "/usr/share/man/man1/" + page + ".1.gz"}, &code, env));
    QCOMPARE(code, 0);
    const qsizetype overview = text.indexOf("\nÜBERSICHT\n");
    QVERIFY2(overview > 0, qPrintable(text));
    qsizetype from = overview;
    const QStringList lines = help.split('\n');
    // Keeps a nearly empty help from passing, since the loop below would then have little or
    // nothing to look for.
    QVERIFY(lines.size() > 5);
    // The version line comes first, then an empty one, then the page's.
    for (const QString &line : lines.mid(2)) {
        if (line.isEmpty())
            continue;
        // Each search starts after the beginning of the line found before, so a line that stands
        // in the page but out of order is not found and gives -1.
        const qsizetype at = text.indexOf("\n       " + line + "\n", from);
        QVERIFY2(at > 0, qPrintable("not in the page's ÜBERSICHT, in order: " + line));
        // Only one character on, not past the whole match, because the newline that ends this line
        // also begins the next. With at = 100 and a line of 20 characters that newline is at 128:
        // a search from 101 finds it, one from 129 would miss the next line.
        from = at + 1;
    }
    // from now lies at the last help line found, so the next heading must come after it. A page
    // without that heading gives -1 and fails as well.
    QVERIFY2(text.indexOf("\nBESCHREIBUNG\n") > from, "the help goes on past ÜBERSICHT");
}

// Runs the tests under a QCoreApplication, so the test program itself needs no display.
QTEST_GUILESS_MAIN(test_deb)
#include "test_deb.moc"
