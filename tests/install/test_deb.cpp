// The .deb: built by CPack from this build, its contents listed and unpacked,
// and the unpacked Kelmora started through its launcher on the virtual
// station.
#include "capture_audio.h"
#include "station_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kelmora::testbench;

namespace {

const QStringList shipped = {
    "usr/bin/Kelmora",
    "usr/bin/SOUNDKARTE",
    "usr/bin/kelmora-start",
    "usr/libexec/kelmora/kelmora-devices",
    "usr/share/kelmora/config",
    "usr/share/kelmora/bildschalt1.gif",
    "usr/share/applications/kelmora.desktop",
    "usr/share/applications/soundkarte.desktop",
};

QByteArray run_tool(const QString &program, const QStringList &arguments, int *exit_code)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class test_deb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lists_the_programs_picture_config_and_desktop_entries();
    void unpacks_them_in_place();
    void first_start_places_config_and_picture_in_the_users_folder();
    void unpacked_kelmora_keys_on_the_virtual_station();

private:
    QTemporaryDir work_;
    QString deb_;
    QString root_; // where the package is unpacked
};

void test_deb::initTestCase()
{
    QVERIFY(work_.isValid());
    int code = 0;
    const QByteArray out = run_tool(
        "cpack", {"-G", "DEB", "-B", work_.filePath("pkg"), "--config", KELMORA_CPACK_CONFIG},
        &code);
    QVERIFY2(code == 0, out.constData());
    const QStringList debs = QDir(work_.filePath("pkg")).entryList({"*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb_ = work_.filePath("pkg/" + debs.first());
    root_ = work_.filePath("root");
    const QByteArray unpack = run_tool("dpkg-deb", {"-x", deb_, root_}, &code);
    QVERIFY2(code == 0, unpack.constData());
}

void test_deb::lists_the_programs_picture_config_and_desktop_entries()
{
    int code = 0;
    const QString listing = QString::fromUtf8(run_tool("dpkg-deb", {"-c", deb_}, &code));
    QCOMPARE(code, 0);
    for (const QString &path : shipped)
        QVERIFY2(listing.contains(" ./" + path + "\n"), qPrintable(path + " not in\n" + listing));
}

void test_deb::unpacks_them_in_place()
{
    for (const QString &path : shipped)
        QVERIFY2(QFile::exists(root_ + "/" + path), qPrintable(path));
    for (const char *program : {"Kelmora", "SOUNDKARTE", "kelmora-start"})
        QVERIFY(QFileInfo(root_ + "/usr/bin/" + QLatin1String(program)).isExecutable());
    QCOMPARE(read_file(root_ + "/usr/share/kelmora/config"),
             read_file(KELMORA_SOURCE_DIR "/config"));
    QCOMPARE(read_file(root_ + "/usr/share/kelmora/bildschalt1.gif"),
             read_file(KELMORA_SOURCE_DIR "/bildschalt1.gif"));
    QVERIFY(read_file(root_ + "/usr/share/applications/kelmora.desktop")
                .contains("\nExec=kelmora-start Kelmora\n"));
    QVERIFY(read_file(root_ + "/usr/share/applications/soundkarte.desktop")
                .contains("\nExec=kelmora-start SOUNDKARTE\n"));
}

void test_deb::first_start_places_config_and_picture_in_the_users_folder()
{
    QTemporaryDir home;
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    launcher.setProcessEnvironment(env);
    launcher.start(root_ + "/usr/bin/kelmora-start", {});
    QVERIFY(launcher.waitForFinished(20000));
    const QString err = QString::fromUtf8(launcher.readAllStandardError());

    QCOMPARE(read_file(home.filePath("Kelmora/config")), read_file(KELMORA_SOURCE_DIR "/config"));
    QCOMPARE(read_file(home.filePath("Kelmora/bildschalt1.gif")),
             read_file(KELMORA_SOURCE_DIR "/bildschalt1.gif"));
    // The sample names /dev/ttyUSB0, which a test machine does not have: so
    // Kelmora did start there, read the copied config and stopped at the port.
    if (QFile::exists("/dev/ttyUSB0"))
        QSKIP("this machine has a /dev/ttyUSB0");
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
    config.write("p = " + run.port().path().toUtf8() +
                 "\nc = 0\nt = Paket\ni = 1000\ns = 0\na = 2\nx = 0\ny = 0\n");
    config.close();

    QProcessEnvironment extra;
    extra.insert("HOME", run.file("home"));
    QVERIFY2(run.start(root_ + "/usr/bin/kelmora-start", {"Kelmora"}, extra, error),
             qPrintable(error));
    QVERIFY2(run.wait_for_line_events(6, 10000), qPrintable(run.std_err()));
    QCOMPARE(trace_of(run.line_events()).left(23), QStringLiteral("DTR0 RTS0 DTR1 RTS1 DTR"));
    QVERIFY(QFile::exists(folder + "/bildschalt1.gif"));
    QVERIFY(read_file(folder + "/config").startsWith("p = " + run.port().path().toUtf8()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

QTEST_GUILESS_MAIN(test_deb)
#include "test_deb.moc"
