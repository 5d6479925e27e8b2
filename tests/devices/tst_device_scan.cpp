// The list window read by a helper program in a child process: the real
// helper shows the rows the list of this process shows; stand-in scripts
// show what it may answer, how long it may take, what becomes of it and what
// it inherits; and where a program finds the real helper.
#include "device_list.h"
#include "sound_fixture.h"
#include "virtual_port.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace kelmora;
using namespace kelmora::testbench;

namespace {

constexpr int patience_ms = 10000;

QByteArray hex_of(const QByteArray &bytes)
{
    return bytes.toHex();
}

// A stand-in helper: a shell script that first notes its process id.
bool write_script(const QString &path, const QByteArray &body, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("#!/bin/sh\necho $$ > \"$0.pid\"\n" + body + "\n") < 0) {
        error = file.errorString();
        return false;
    }
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        error = file.errorString();
        return false;
    }
    return true;
}

qint64 pid_of(const QString &script)
{
    QFile file(script + ".pid");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// True once no process has the id: the helper ended and was collected.
bool gone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool touch_executable(const QString &path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
}

} // namespace

class tst_device_scan : public QObject {
    Q_OBJECT
private slots:
    void init();
    void the_helper_shows_the_rows_of_this_process_data();
    void the_helper_shows_the_rows_of_this_process();
    void shows_what_the_helper_answers_data();
    void shows_what_the_helper_answers();
    void a_helper_that_does_not_start_leaves_the_list_to_this_process();
    void closing_the_window_ends_its_helper();
    void the_helper_holds_no_descriptor_of_the_serial_port();
    void finds_the_helper_beside_the_program_or_in_libexec();

private:
    std::unique_ptr<QTemporaryDir> dir;
    sound_fixture sound;
};

void tst_device_scan::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_device_scan::the_helper_shows_the_rows_of_this_process_data()
{
    // SOUNDKARTE lists in its own process, "Suchen" through the helper: on
    // the same card both show the same rows, or stop with the same text.
    QTest::addColumn<QStringList>("devices"); // as sound_fixture takes them; empty: broken
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("names with umlauts and markup, gaps in the numbers")
        << QStringList{"p:HDMI", "c:Mikrofon Küche", "m:Mono", "p:Kopfhörer", "c:USB <b>Mic</b>  2"}
        << QStringList{"### Soundkarte  1 ### Mikrofon Küche", "### Soundkarte  2 ### Mono",
                       "### Soundkarte  4 ### USB <b>Mic</b>  2"};
    QTest::newRow("no device can capture") << QStringList{"p:Lautsprecher"} << QStringList{};
    QTest::newRow("a sound system that cannot be asked") << QStringList{} << QStringList{};
}

void tst_device_scan::the_helper_shows_the_rows_of_this_process()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, rows);
    QString error;
    QVERIFY2(devices.isEmpty() ? sound.set_up_broken(error) : sound.set_up(devices, error),
             qPrintable(error));
    const device_list here;
    device_list helped(nullptr, QStringLiteral(KELMORA_DEVICES_PROGRAM));
    QTRY_VERIFY_WITH_TIMEOUT(helped.ready(), patience_ms);
    QCOMPARE(here.rows(), rows);
    QCOMPARE(helped.rows(), rows);
    QCOMPARE(helped.failure(), here.failure());
    QCOMPARE(here.failure().isEmpty(), !devices.isEmpty());
}

void tst_device_scan::shows_what_the_helper_answers_data()
{
    // %1 in a failure stands for the helper's path.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("limit_ms");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("failure");

    const QByteArray mic = hex_of("Mikrofon");
    const QByteArray markup = hex_of("USB <b>Mic</b>");
    const QByteArray latin1 = hex_of("K\xfc"
                                     "che");
    QTest::newRow("every device") << "printf '0\\t" + mic + "\\n3\\t" + markup + "\\n4\\t" +
                                         latin1 + "\\n'"
                                  << 5000
                                  << QStringList{"### Soundkarte  0 ### Mikrofon",
                                                 "### Soundkarte  3 ### USB <b>Mic</b>",
                                                 "### Soundkarte  4 ### Küche"}
                                  << QString();
    QTest::newRow("no device") << QByteArray("exit 0") << 5000 << QStringList{} << QString();
    QTest::newRow("stopped after a device")
        << "printf '0\\t" + mic + "\\n-\\t" + hex_of("Gerät 1 fehlt.") + "\\n'; exit 1" << 5000
        << QStringList{"### Soundkarte  0 ### Mikrofon"} << "Gerät 1 fehlt.";
    QTest::newRow("hangs past the limit")
        << QByteArray("exec sleep 600") << 300 << QStringList{}
        << "Das Hilfsprogramm %1 hat nach 0,3 Sekunden keine Liste geliefert und ist beendet "
           "worden; vielleicht hängt der Treiber einer Soundkarte. Bitte „Suchen“ noch einmal "
           "drücken.";
    QTest::newRow("crashes")
        << "printf '0\\t" + mic + "\\n'; kill -SEGV $$" << 5000 << QStringList{}
        << "Das Hilfsprogramm %1 ist abgestürzt. Bitte „Suchen“ noch einmal drücken; das "
           "Programm SOUNDKARTE zeigt die Liste auch.";
    QTest::newRow("answers in another form")
        << QByteArray("echo '### Soundkarte  0 ### Mikrofon'") << 5000 << QStringList{}
        << "Das Hilfsprogramm %1 hat keine Liste geliefert, die Kelmora lesen kann (Exit-Code "
           "0); vielleicht gehört es zu einer anderen Kelmora-Version. Bitte Kelmora neu "
           "installieren.";
    QTest::newRow("fails without saying why")
        << "printf '0\\t" + mic + "\\n'; exit 1" << 5000 << QStringList{}
        << "Das Hilfsprogramm %1 hat keine Liste geliefert, die Kelmora lesen kann (Exit-Code "
           "1); vielleicht gehört es zu einer anderen Kelmora-Version. Bitte Kelmora neu "
           "installieren.";
    QTest::newRow("writes without end")
        << QByteArray("exec cat /dev/zero") << 60000 << QStringList{}
        << "Das Hilfsprogramm %1 schreibt mehr, als eine Liste der Soundkarten sein kann, und ist "
           "beendet worden. Bitte Kelmora neu installieren.";
}

void tst_device_scan::shows_what_the_helper_answers()
{
    QFETCH(QByteArray, script);
    QFETCH(int, limit_ms);
    QFETCH(QStringList, rows);
    QFETCH(QString, failure);
    const QString helper = dir->filePath("kelmora-devices");
    QString error;
    QVERIFY2(write_script(helper, script, error), qPrintable(error));

    device_list window(nullptr, helper, limit_ms);
    QVERIFY(!window.ready()); // the answer comes through the event loop
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.ready(), patience_ms);
    QCOMPARE(window.rows(), rows);
    QCOMPARE(window.failure(), failure.isEmpty() ? QString() : failure.arg(helper));
    QTRY_VERIFY_WITH_TIMEOUT(gone(pid_of(helper)), patience_ms);

    // Each row, and the failure below them, as written: plain text, never
    // markup; visible in the window shown before they came.
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    QCOMPARE(labels.size(), rows.size() + (failure.isEmpty() ? 0 : 1));
    for (const QLabel *label : labels) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QTRY_VERIFY(label->isVisible());
    }
    if (!failure.isEmpty())
        QCOMPARE(labels.last()->text(), "Die Suche ist abgebrochen: " + failure.arg(helper));
}

void tst_device_scan::a_helper_that_does_not_start_leaves_the_list_to_this_process()
{
    // Without a helper, or with one that will not run, the window lists the
    // devices as this process's start of PortAudio knows them.
    QString error;
    QVERIFY2(sound.set_up({"p:Lautsprecher", "c:Mikrofon"}, error), qPrintable(error));
    const QString not_runnable = dir->filePath("kelmora-devices");
    QFile file(not_runnable);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("\x7f"
                                                          "ELF") > 0);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    for (const QString &helper : {QString(), not_runnable}) {
        device_list window(nullptr, helper);
        QTRY_VERIFY_WITH_TIMEOUT(window.ready(), patience_ms);
        QCOMPARE(window.failure(), QString());
        QCOMPARE(window.rows(), QStringList{"### Soundkarte  1 ### Mikrofon"});
    }
}

void tst_device_scan::closing_the_window_ends_its_helper()
{
    const QString helper = dir->filePath("kelmora-devices");
    QString error;
    QVERIFY2(write_script(helper, "exec sleep 600", error), qPrintable(error));
    QPointer<device_list> window = new device_list(nullptr, helper);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(pid_of(helper) > 0, patience_ms);
    QVERIFY(!gone(pid_of(helper)));

    window->close();
    QTRY_VERIFY(window.isNull());
    QVERIFY(gone(pid_of(helper))); // killed and collected as the window went
}

void tst_device_scan::the_helper_holds_no_descriptor_of_the_serial_port()
{
    // If Kelmora dies while a helper runs, the kernel must still drop DTR
    // and RTS as it closes the port: no other process may hold it open.
    virtual_port port;
    QString error;
    QVERIFY2(port.open(error), qPrintable(error));
    QSerialPort serial(port.path()); // opened as ptt_lines opens it
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));

    const QString helper = dir->filePath("kelmora-devices");
    const QString fds = dir->filePath("fds");
    QVERIFY2(write_script(helper,
                          "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > '" +
                              QFile::encodeName(fds) + "'\nexit 0",
                          error),
             qPrintable(error));
    device_list window(nullptr, helper);
    QTRY_VERIFY_WITH_TIMEOUT(window.ready(), patience_ms);
    QCOMPARE(window.failure(), QString());
    QFile links(fds);
    QVERIFY(links.open(QIODevice::ReadOnly));
    const QStringList held =
        QString::fromLocal8Bit(links.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(!held.isEmpty(), "the helper listed no descriptors");
    QVERIFY2(!held.contains(port.path()), qPrintable(held.join(", ")));
}

void tst_device_scan::finds_the_helper_beside_the_program_or_in_libexec()
{
    const QString build = dir->filePath("build/app");
    const QString installed = dir->filePath("usr/bin");
    QVERIFY(touch_executable(build + "/Kelmora") && touch_executable(build + "/kelmora-devices"));
    QVERIFY(touch_executable(installed + "/Kelmora") &&
            touch_executable(dir->filePath("usr/libexec/kelmora/kelmora-devices")));
    QCOMPARE(device_helper(build), build + "/kelmora-devices");
    QCOMPARE(device_helper(installed), dir->filePath("usr/libexec/kelmora/kelmora-devices"));

    // Nothing there, or a file that cannot run: none.
    const QString bare = dir->filePath("bare/bin");
    QVERIFY(touch_executable(bare + "/Kelmora"));
    QCOMPARE(device_helper(bare), QString());
    QFile plain(dir->filePath("bare/libexec/kelmora/kelmora-devices"));
    QVERIFY(QDir().mkpath(dir->filePath("bare/libexec/kelmora")) &&
            plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(device_helper(bare), QString());
}

QTEST_MAIN(tst_device_scan)
#include "tst_device_scan.moc"
