// The station service, kelmora@.service, as installed: systemd accepts it,
// systemd-sysusers makes its user, and its ExecStart, started as the unit
// starts it (its Environment, its state folder, its kill signal), keys the
// virtual station and clears the lines as it stops; its confinement scores
// as systemd rates it, and what Kelmora asks of the kernel while it keys
// fits inside it. Every value is read from the installed unit, so the test
// follows the unit.
#include "capture_audio.h"
#include "hidraw_bench.h"
#include "package_tools.h"
#include "rig_daemon.h"
#include "station_run.h"
#include "system_call_trace.h"
#include "unit_file.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <sys/stat.h>

using namespace kelmora::testbench;
using namespace kelmora::package;
using namespace kelmora::service;

namespace {

const QString instance = QStringLiteral("shack");
constexpr int patience_ms = 10000;

// SIGTERM from "SIGTERM" or "TERM", as systemd takes KillSignal=; 0 if unknown.
int signal_number(QString name)
{
    if (!name.startsWith("SIG"))
        name.prepend("SIG");
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
        if (name == QLatin1String("SIG") + QLatin1String(sigabbrev_np(sig)))
            return sig;
    }
    return 0;
}

} // namespace

class test_service : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void systemd_accepts_the_unit();
    void sysusers_makes_its_user_in_its_groups();
    void first_start_copies_the_samples_into_the_state_folder();
    void keys_and_clears_the_lines_on_its_kill_signal();
    void stop_post_sets_a_gpio_pin_low_that_a_kill_left_high();
    void restarts_only_on_faults_that_may_heal_data();
    void restarts_only_on_faults_that_may_heal();
    void confinement_rates_ok();
    void keys_within_the_units_confinement_data();
    void keys_within_the_units_confinement();

private:
    // The checks of keys_within_the_units_confinement on one traced run;
    // `over_tcp`: it talked to rigctld.
    void fits_the_confinement(const system_call_trace &trace, bool over_tcp) const;
    // ExecStart expanded for a state root of the test's own, its program
    // taken from the installed tree; the unit's Environment; the state
    // folder made as StateDirectory= makes it.
    bool prepare_start(station_run &run, QStringList &command, QProcessEnvironment &env,
                       QString &folder, QString &error) const;

    QTemporaryDir work_;
    QString root_; // the DESTDIR install, what the package puts under /
    unit_file unit_;
};

void test_service::initTestCase()
{
    QVERIFY(work_.isValid());
    root_ = work_.filePath("root");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", root_);
    int code = 0;
    const QByteArray out =
        run_tool("cmake", {"--install", KELMORA_BINARY_DIR, "--prefix", "/usr"}, &code, env);
    QVERIFY2(code == 0, out.constData());
    QString error;
    QVERIFY2(unit_.read(root_ + "/usr/lib/systemd/system/kelmora@.service", error),
             qPrintable(error));
}

// systemd-analyze verify checks that ExecStart's program exists, so the copy
// it verifies names the one in the installed tree; it returns 0 even for an
// unknown key or a bad value, and only says so, so any message fails.
void test_service::systemd_accepts_the_unit()
{
    const QString program = split_words(unit_.value("Service", "ExecStart")).value(0);
    QVERIFY2(program.startsWith("/usr/"), qPrintable(program));
    QVERIFY(QFileInfo(root_ + program).isExecutable());

    QByteArray text = read_file(root_ + "/usr/lib/systemd/system/kelmora@.service");
    text.replace("\nExecStart=" + program.toUtf8() + " ",
                 "\nExecStart=" + (root_ + program).toUtf8() + " ");
    QVERIFY(QDir().mkpath(work_.filePath("verify")));
    QFile copy(work_.filePath("verify/kelmora@.service"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(text);
    copy.close();

    // Documentation= names a manual page, which verify looks up: the
    // package's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANPATH", root_ + "/usr/share/man");
    int code = 0;
    const QString out =
        QString::fromUtf8(run_tool("systemd-analyze", {"verify", copy.fileName()}, &code, env));
    QCOMPARE(code, 0);
    QVERIFY2(out.trimmed().isEmpty(), qPrintable(out));
}

// systemd-sysusers on a copy of this machine's user and group files: the
// unit's User= gets the state folders' root as home, no login, and is a
// member of every group in SupplementaryGroups=.
void test_service::sysusers_makes_its_user_in_its_groups()
{
    const QString user = unit_.value("Service", "User");
    QVERIFY(!user.isEmpty());
    QVERIFY(QDir().mkpath(root_ + "/etc"));
    for (const char *name : {"passwd", "group"}) {
        QFile::remove(root_ + "/etc/" + QLatin1String(name));
        QVERIFY(QFile::copy("/etc/" + QLatin1String(name), root_ + "/etc/" + QLatin1String(name)));
    }
    int code = 0;
    const QByteArray out = run_tool("systemd-sysusers", {"--root=" + root_, "kelmora.conf"}, &code);
    QVERIFY2(code == 0, out.constData());

    QString entry;
    for (const QString &line : QString::fromUtf8(read_file(root_ + "/etc/passwd")).split('\n')) {
        if (line.startsWith(user + ":"))
            entry = line;
    }
    QVERIFY2(!entry.isEmpty(), qPrintable(user + " not made:\n" + QString::fromUtf8(out)));
    const QString state = unit_.value("Service", "StateDirectory").section('/', 0, 0);
    QCOMPARE(entry.section(':', 5, 5), "/var/lib/" + state);
    QCOMPARE(entry.section(':', 6, 6), QStringLiteral("/usr/sbin/nologin"));

    const QStringList groups = split_words(unit_.value("Service", "SupplementaryGroups"));
    QCOMPARE(groups, QStringList({"dialout", "audio"}));
    const QStringList group_file = QString::fromUtf8(read_file(root_ + "/etc/group")).split('\n');
    for (const QString &group : groups) {
        bool member = false;
        for (const QString &line : group_file) {
            if (line.section(':', 0, 0) == group)
                member = line.section(':', 3, 3).split(',').contains(user);
        }
        QVERIFY2(member, qPrintable(user + " not in " + group));
    }
}

bool test_service::prepare_start(station_run &run, QStringList &command, QProcessEnvironment &env,
                                 QString &folder, QString &error) const
{
    if (!run.prepare(error))
        return false;
    const specifiers with{instance, run.file("state"), run.file("run")};
    QString exec_start, state_directory, runtime_directory;
    if (!expand_specifiers(unit_.value("Service", "ExecStart"), with, exec_start, error) ||
        !expand_specifiers(unit_.value("Service", "StateDirectory"), with, state_directory,
                           error) ||
        !expand_specifiers(unit_.value("Service", "RuntimeDirectory"), with, runtime_directory,
                           error))
        return false;
    command = split_words(exec_start);
    if (command.isEmpty() || !command.first().startsWith('/')) {
        error = "ExecStart is no absolute program: " + exec_start;
        return false;
    }
    command.first().prepend(root_);

    // The folders systemd makes before the start, the innermost one the
    // service user's own with the unit's mode.
    folder = with.state_root + "/" + state_directory;
    const QString runtime = with.runtime_root + "/" + runtime_directory;
    bool mode_ok = false;
    const uint mode = unit_.value("Service", "RuntimeDirectoryMode").toUInt(&mode_ok, 8);
    if (!QDir().mkpath(folder) || runtime_directory.isEmpty() || !mode_ok ||
        !QDir().mkpath(runtime) || chmod(QFile::encodeName(runtime).constData(), mode) != 0) {
        error = "cannot make " + folder + " and " + runtime +
                " (RuntimeDirectory=" + runtime_directory + ")";
        return false;
    }

    // A service starts with a clean environment: no runtime folder but the
    // unit's, and a home of its own, so that it cannot fall back to
    // ~/Kelmora.
    env.insert("XDG_RUNTIME_DIR", "");
    env.insert("HOME", run.file("home"));
    for (const QString &line : unit_.values("Service", "Environment")) {
        QString assignments;
        if (!expand_specifiers(line, with, assignments, error))
            return false;
        for (const QString &assignment : split_words(assignments))
            env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    }
    return true;
}

void test_service::first_start_copies_the_samples_into_the_state_folder()
{
    station_run run;
    QStringList command;
    QProcessEnvironment env;
    QString folder, error;
    QVERIFY2(prepare_start(run, command, env, folder, error), qPrintable(error));
    QCOMPARE(env.value("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QCOMPARE(env.value("XDG_RUNTIME_DIR"), run.file("run/kelmora/shack"));
    QCOMPARE(folder, run.file("state/kelmora/shack"));
    QVERIFY2(run.start(command.first(), command.mid(1), env, error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));

    QCOMPARE(read_file(folder + "/config"), read_file(KELMORA_SOURCE_DIR "/config"));
    QCOMPARE(read_file(folder + "/bildschalt1.gif"),
             read_file(KELMORA_SOURCE_DIR "/bildschalt1.gif"));
    QVERIFY(!QFile::exists(run.file("home/Kelmora")));
    // The sample's /dev/ttyUSB0 is not on a test machine: Kelmora read the
    // copied config there and stopped at the port.
    if (QFile::exists("/dev/ttyUSB0"))
        QSKIP("this machine has a /dev/ttyUSB0");
    QCOMPARE(run.exit_code(), 3);
    QVERIFY2(run.std_err().contains("„/dev/ttyUSB0“ lässt sich nicht öffnen"),
             qPrintable(run.std_err()));
    // Qt found the runtime folder it wants: the journal shows Kelmora's
    // own words only.
    QVERIFY2(!run.std_err().contains("QStandardPaths"), qPrintable(run.std_err()));
}

void test_service::keys_and_clears_the_lines_on_its_kill_signal()
{
    const int sig = signal_number(unit_.value("Service", "KillSignal"));
    QCOMPARE(sig, SIGTERM);

    station_run run;
    QStringList command;
    QProcessEnvironment env;
    QString folder, error;
    QVERIFY2(prepare_start(run, command, env, folder, error), qPrintable(error));
    // Loud for longer than the test lasts: keyed when the signal comes. The
    // station's config is there already; the picture comes from the samples.
    QVERIFY2(capture_audio().add(5000, 1000).write(run.file("mic.raw"), error), qPrintable(error));
    run.sound().add_capture("Mikrofon", "mic.raw");
    QFile config(folder + "/config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("p = " + run.port().path().toUtf8() +
                 "\nc = 0\nt = Dienst\ni = 1000\ns = 0\na = 0\nx = 0\ny = 0\n");
    config.close();

    QVERIFY2(run.start(command.first(), command.mid(1), env, error), qPrintable(error));
    QVERIFY2(run.wait_for_line_events(6, patience_ms), qPrintable(run.std_err()));
    QVERIFY(run.port().hangs_up_on_close());
    QVERIFY(run.stop(sig));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY(QFile::exists(folder + "/bildschalt1.gif"));

    // Cleared at open, keyed, and cleared again as it ended.
    const QString trace = trace_of(run.line_events());
    QVERIFY2(trace.startsWith("DTR0 RTS0 DTR1 RTS1"), qPrintable(trace));
    QVERIFY2(trace.endsWith("DTR0 RTS0"), qPrintable(trace));
}

// ExecStopPost= runs kelmora-ptt-off in the station's folder after every
// stop, however Kelmora ended: after SIGKILL it is the only thing that sets
// a GPIO pin low.
void test_service::stop_post_sets_a_gpio_pin_low_that_a_kill_left_high()
{
    station_run run;
    QStringList command;
    QProcessEnvironment env;
    QString folder, error;
    QVERIFY2(prepare_start(run, command, env, folder, error), qPrintable(error));
    QString stop_post = unit_.value("Service", "ExecStopPost");
    // "-": a station without such a pin, or one unplugged, fails no stop.
    QVERIFY2(stop_post.startsWith("-/usr/"), qPrintable(stop_post));
    QVERIFY(expand_specifiers(stop_post.mid(1), {instance, run.file("state"), run.file("run")},
                              stop_post, error));
    QStringList after = split_words(stop_post);
    after.first().prepend(root_);
    // The launcher and the folder of ExecStart, the release instead of Kelmora.
    QCOMPARE(after.mid(0, after.size() - 1), command.mid(0, command.size() - 1));
    QCOMPARE(after.last(), QStringLiteral("kelmora-ptt-off"));

    hidraw_bench bench;
    QVERIFY2(capture_audio().add(5000, 1000).write(run.file("mic.raw"), error), qPrintable(error));
    run.sound().add_capture("Mikrofon", "mic.raw");
    QFile config(folder + "/config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("ptt = cm108\ncm108 = " + bench.plug("hidraw0").toUtf8() +
                 "\nc = 0\nt = Dienst\ni = 1000\ns = 0\na = 0\nx = 0\ny = 0\n");
    config.close();
    env.insert(bench.environment());
    QVERIFY2(run.start(command.first(), command.mid(1), env, error), qPrintable(error));
    QDeadlineTimer deadline(patience_ms);
    while (bench.reports().size() < 2 && !deadline.hasExpired() && run.running())
        run.wait_for_finished(5);
    QVERIFY(run.stop(SIGKILL));
    QCOMPARE(bench.trace(3), QStringLiteral("L H"));

    QVERIFY2(run.start(after.first(), after.mid(1), env, error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));
    QCOMPARE(run.exit_code(), 0);
    // Low at the open, and once more as it closes.
    QCOMPARE(bench.trace(3), QStringLiteral("L H L L"));
}

void test_service::restarts_only_on_faults_that_may_heal_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("restarts");
    // Exit codes as the README lists them.
    QTest::newRow("settings file broken: stays stopped")
        << QByteArray("p = /dev/ttyUSB0\nc = 0\n") << 2 << false;
    QTest::newRow("port missing: tried again, the adapter may be plugged in")
        << QByteArray("p = MISSING\nc = 0\nt = T\ni = 1\ns = 0\na = 0\nx = 0\ny = 0\n") << 3
        << true;
    QTest::newRow("sound card missing: tried again")
        << QByteArray("p = PORT\nc = 7\nt = T\ni = 1\ns = 0\na = 0\nx = 0\ny = 0\n") << 4 << true;
}

// Restart=on-failure restarts on every exit code but those listed in
// RestartPreventExitStatus=.
void test_service::restarts_only_on_faults_that_may_heal()
{
    QFETCH(QByteArray, config);
    QFETCH(int, code);
    QFETCH(bool, restarts);
    QCOMPARE(unit_.value("Service", "Restart"), QStringLiteral("on-failure"));
    const QStringList prevented = split_words(unit_.value("Service", "RestartPreventExitStatus"));

    station_run run;
    QStringList command;
    QProcessEnvironment env;
    QString folder, error;
    QVERIFY2(prepare_start(run, command, env, folder, error), qPrintable(error));
    QVERIFY2(capture_audio().add(5000, 50).write(run.file("mic.raw"), error), qPrintable(error));
    run.sound().add_capture("Mikrofon", "mic.raw");
    // A missing port still gets a lock file under /var/lock: named after
    // this process, so parallel runs do not meet there.
    const QByteArray missing =
        "/dev/ttyKelmoraMissing" + QByteArray::number(QCoreApplication::applicationPid());
    QFile file(folder + "/config");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.replace("PORT", run.port().path().toUtf8()).replace("MISSING", missing));
    file.close();
    QVERIFY2(run.start(command.first(), command.mid(1), env, error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));

    QCOMPARE(run.exit_code(), code);
    QCOMPARE(!prevented.contains(QString::number(code)), restarts);
}

// systemd's own rating of the unit's confinement, as `systemd-analyze
// security kelmora@.service` gives it on a machine where it is installed:
// 4.9 ("OK") at most.
void test_service::confinement_rates_ok()
{
    int code = 0;
    const QString out = QString::fromUtf8(run_tool(
        "systemd-analyze",
        {"security", "--offline=true", root_ + "/usr/lib/systemd/system/kelmora@.service"}, &code));
    QCOMPARE(code, 0);
    const QRegularExpression overall("Overall exposure level for \\S+: ([0-9.]+) (\\S+)");
    const QRegularExpressionMatch rating = overall.match(out);
    QVERIFY2(rating.hasMatch(), qPrintable(out));
    const double exposure = rating.captured(1).toDouble();
    qInfo("exposure %.1f %s", exposure, qPrintable(rating.captured(2)));
    QVERIFY2(exposure <= 4.9, qPrintable(out));
    QCOMPARE(rating.captured(2), QStringLiteral("OK"));
}

void test_service::keys_within_the_units_confinement_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("DTR and RTS of the serial port") << "lines";
    QTest::newRow("CAT through rigctld on localhost") << "cat";
    QTest::newRow("a GPIO pin of a USB radio interface") << "cm108";
}

// The unit's ExecStart keys the virtual station and ends on its kill
// signal, then its ExecStopPost runs, both traced by strace, with the
// unit's UMask. Every system call they make must be one that
// SystemCallFilter= lets through, every socket one of
// RestrictAddressFamilies=, every peer a loopback address
// (IPAddressAllow=localhost), every device one that DevicePolicy= and
// DeviceAllow= let through; no memory writable and executable at once
// (MemoryDenyWriteExecute=), no realtime scheduling (RestrictRealtime=), no
// new namespace (RestrictNamespaces=), no change of personality
// (LockPersonality=). What the unit would refuse fails the test here
// instead of failing, or killing, the station.
void test_service::keys_within_the_units_confinement()
{
    QFETCH(QString, output);
    station_run run;
    QStringList command;
    QProcessEnvironment env;
    QString folder, error;
    QVERIFY2(prepare_start(run, command, env, folder, error), qPrintable(error));
    QVERIFY2(capture_audio().add(5000, 1000).write(run.file("mic.raw"), error), qPrintable(error));
    run.sound().add_capture("Mikrofon", "mic.raw");
    rig_daemon rig;
    hidraw_bench bench;
    QByteArray ptt = "p = " + run.port().path().toUtf8() + "\n";
    if (output == "cat") {
        QVERIFY2(rig.start(error), qPrintable(error));
        ptt = "ptt = cat\nrig = 2\nrig_port = " + rig.address().toUtf8() + "\n";
    } else if (output == "cm108") {
        ptt = "ptt = cm108\ncm108 = " + bench.plug("hidraw0").toUtf8() + "\n";
        env.insert(bench.environment());
    }
    QFile config(folder + "/config");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(ptt + "c = 0\nt = Dienst\ni = 1000\ns = 0\na = 0\nx = 0\ny = 0\n");
    config.close();
    QString stop_post = unit_.value("Service", "ExecStopPost");
    QVERIFY(stop_post.startsWith('-'));
    QVERIFY(expand_specifiers(stop_post.mid(1), {instance, run.file("state"), run.file("run")},
                              stop_post, error));
    QStringList after = split_words(stop_post);
    after.first().prepend(root_);

    // LeakSanitizer cannot work under ptrace; in a sanitizer build the
    // traced run goes without it (the other runs look for leaks).
    const QString sanitizer = QProcessEnvironment::systemEnvironment().value("ASAN_OPTIONS");
    if (!sanitizer.isEmpty())
        env.insert("ASAN_OPTIONS", sanitizer + ":detect_leaks=0");
    bool umask_ok = false;
    const mode_t unit_umask = unit_.value("Service", "UMask").toUInt(&umask_ok, 8);
    QVERIFY(umask_ok);
    const mode_t test_umask = umask(unit_umask);
    const auto traced = [&](const QString &log, const QStringList &words) {
        return QStringList{"-f", "-qq", "-o", run.file(log), "--"} + words;
    };
    const bool started = run.start("strace", traced("start.log", command), env, error);
    umask(test_umask);
    QVERIFY2(started, qPrintable(error));
    // Traced, Kelmora is slower, and keys all the same.
    if (output == "cat") {
        QVERIFY2(rig.wait_for_ptt(true, 4 * patience_ms), qPrintable(run.std_err()));
    } else if (output == "cm108") {
        QDeadlineTimer deadline(4 * patience_ms);
        while (bench.reports().size() < 2 && !deadline.hasExpired() && run.running())
            run.wait_for_finished(5);
        QCOMPARE(bench.trace(3), QStringLiteral("L H"));
    } else {
        QVERIFY2(run.wait_for_line_events(4, 4 * patience_ms), qPrintable(run.std_err()));
    }
    const pid_t kelmora = traced_child(run.pid());
    QVERIFY(kelmora > 0);
    QCOMPARE(::kill(kelmora, signal_number(unit_.value("Service", "KillSignal"))), 0);
    QVERIFY(run.wait_for_finished(4 * patience_ms));
    QCOMPARE(run.exit_code(), 0);
    if (output == "cat")
        QVERIFY(rig.wait_for_ptt(false, patience_ms));
    umask(unit_umask);
    const bool stop_post_started = run.start("strace", traced("stop.log", after), env, error);
    umask(test_umask);
    QVERIFY2(stop_post_started, qPrintable(error));
    QVERIFY(run.wait_for_finished(4 * patience_ms));
    QCOMPARE(run.exit_code(), 0);
    if (output == "cm108")
        QCOMPARE(bench.trace(3), QStringLiteral("L H L L L"));
    // What the unit's UMask gives the copied picture: the service user's own.
    QCOMPARE(QFileInfo(folder + "/bildschalt1.gif").permissions() &
                 (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    for (const char *log : {"start.log", "stop.log"}) {
        const system_call_trace trace = system_call_trace::read(run.file(log), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        fits_the_confinement(trace, output == "cat" && QLatin1String(log) == "start.log");
        if (QTest::currentTestFailed()) {
            qWarning("in the run traced in %s", log);
            return;
        }
    }
}

void test_service::fits_the_confinement(const system_call_trace &trace, bool over_tcp) const
{
    QString error;

    QStringList allowed;
    QVERIFY2(system_call_set(unit_.value("Service", "SystemCallFilter"), allowed, error),
             qPrintable(error));
    QStringList refused;
    for (const QString &call : trace.calls()) {
        if (!allowed.contains(call))
            refused << call;
    }
    QVERIFY2(refused.isEmpty(), qPrintable("outside SystemCallFilter=: " + refused.join(' ')));

    const QStringList families = split_words(unit_.value("Service", "RestrictAddressFamilies"));
    for (const QString &family : trace.socket_families())
        QVERIFY2(families.contains(family), qPrintable(family + " not in " + families.join(' ')));

    // DevicePolicy=closed: the pseudo devices that it always lets through
    // (the pseudo terminals among them stand in for the serial port here),
    // and the device files of the groups in DeviceAllow=: ttyUSB0 of
    // char-ttyUSB, everything in /dev/snd of char-alsa.
    QCOMPARE(unit_.value("Service", "DevicePolicy"), QStringLiteral("closed"));
    const QStringList pseudo = {"/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
                                "/dev/urandom", "/dev/tty",  "/dev/ptmx"};
    QStringList groups;
    for (const QString &rule : unit_.values("Service", "DeviceAllow")) {
        const QString group = rule.section(' ', 0, 0);
        QVERIFY2(group.startsWith("char-"), qPrintable(rule));
        groups << "/dev/" + group.mid(5);
    }
    const auto device_allowed = [&](const QString &device) {
        if (pseudo.contains(device) || device.startsWith("/dev/pts/"))
            return true;
        if (groups.contains("/dev/alsa") && device.startsWith("/dev/snd/"))
            return true;
        return std::any_of(groups.begin(), groups.end(), [&](const QString &group) {
            return device.startsWith(group) && device.size() > group.size() &&
                   device[group.size()].isDigit();
        });
    };
    for (const QString &device : trace.opened_devices())
        QVERIFY2(device_allowed(device), qPrintable(device + " is shut out by DevicePolicy="));

    // IPAddressAllow=localhost: the loopback addresses alone.
    QCOMPARE(unit_.value("Service", "IPAddressDeny"), QStringLiteral("any"));
    QCOMPARE(unit_.value("Service", "IPAddressAllow"), QStringLiteral("localhost"));
    const QStringList peers = trace.ip_peers();
    QCOMPARE(peers.isEmpty(), !over_tcp);
    for (const QString &peer : peers) {
        const bool loopback =
            peer.startsWith("127.") || peer == "::1" || peer.startsWith("::ffff:127.");
        QVERIFY2(loopback, qPrintable(peer));
    }

    QCOMPARE(unit_.value("Service", "MemoryDenyWriteExecute"), QStringLiteral("yes"));
    QVERIFY2(trace.writable_and_executable().isEmpty(),
             qPrintable(trace.writable_and_executable().join('\n')));
    QCOMPARE(unit_.value("Service", "RestrictRealtime"), QStringLiteral("yes"));
    QVERIFY2(
        trace.matching("^sched_set(scheduler|attr|param)\\(.*SCHED_(FIFO|RR|DEADLINE)").isEmpty(),
        qPrintable(trace.matching("^sched_set").join('\n')));
    QCOMPARE(unit_.value("Service", "RestrictNamespaces"), QStringLiteral("yes"));
    QVERIFY2(trace.matching("CLONE_NEW").isEmpty(),
             qPrintable(trace.matching("CLONE_NEW").join('\n')));
    QCOMPARE(unit_.value("Service", "LockPersonality"), QStringLiteral("yes"));
    QVERIFY2(trace.matching("^personality\\((?!0xffffffff\\))").isEmpty(),
             qPrintable(trace.matching("^personality").join('\n')));
}

QTEST_GUILESS_MAIN(test_service)
#include "test_service.moc"
