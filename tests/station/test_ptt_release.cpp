// ptt_lines::release_now(), the emergency release for a watchdog thread or a
// signal handler, on a pty with the line recorder preloaded (see
// CMakeLists.txt).
#include "own_line_log.h"
#include "ptt_lines.h"
#include "virtual_port.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <thread>

using namespace kelmora;
using namespace kelmora::testbench;

// Who calls release_now(): a watchdog's own thread, or a signal handler
// that interrupts the thread holding the port.
enum class caller { thread, signal_handler };
Q_DECLARE_METATYPE(caller)

namespace {

// For the signal handler.
ptt_lines *to_release = nullptr;
volatile std::sig_atomic_t released_in_handler = -1;
volatile std::sig_atomic_t errno_kept_in_handler = -1;

void release_in_handler(int)
{
    const int before = errno;
    released_in_handler = to_release->release_now() ? 1 : 0;
    errno_kept_in_handler = errno == before ? 1 : 0;
}

// Calls release_now() from `from`; `errno_kept` tells whether errno was
// the same after the call.
bool release_from(caller from, ptt_lines &ser, bool &errno_kept)
{
    if (from == caller::thread) {
        bool released = false;
        std::thread watchdog([&] {
            errno = EINTR;
            released = ser.release_now();
            errno_kept = errno == EINTR;
        });
        watchdog.join();
        return released;
    }
    to_release = &ser;
    released_in_handler = -1;
    errno_kept_in_handler = -1;
    struct sigaction action {};
    action.sa_handler = release_in_handler;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    sigaction(SIGUSR1, &action, &before);
    std::raise(SIGUSR1);
    sigaction(SIGUSR1, &before, nullptr);
    errno_kept = errno_kept_in_handler == 1;
    return released_in_handler == 1;
}

} // namespace

class test_ptt_release : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void release_now_clears_both_lines_data();
    void release_now_clears_both_lines();

private:
    own_line_log log;
};

void test_ptt_release::initTestCase()
{
    QString error;
    QVERIFY2(log.start(error), qPrintable(error));
}

void test_ptt_release::release_now_clears_both_lines_data()
{
    QTest::addColumn<caller>("from");
    // What the port is doing when release_now() comes: "keyed", "refusing"
    // (keyed, then the fault switch), "closed" (by close()).
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("released");
    QTest::addColumn<QString>("expected");
    QTest::newRow("keyed, from a watchdog thread")
        << caller::thread << "keyed" << true << "DTR0 RTS0";
    QTest::newRow("keyed, from a signal handler")
        << caller::signal_handler << "keyed" << true << "DTR0 RTS0";
    QTest::newRow("port refusing requests, from a watchdog thread")
        << caller::thread << "refusing" << false << "DTR0/EIO RTS0/EIO";
    QTest::newRow("port refusing requests, from a signal handler")
        << caller::signal_handler << "refusing" << false << "DTR0/EIO RTS0/EIO";
    QTest::newRow("port closed: nothing to touch")
        << caller::signal_handler << "closed" << false << "";
}

void test_ptt_release::release_now_clears_both_lines()
{
    QFETCH(caller, from);
    QFETCH(QString, state);
    QFETCH(bool, released);
    QFETCH(QString, expected);
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    ptt_lines ser(port.path());
    std::string error;
    QVERIFY2(ser.open(error) && ser.key(error), error.c_str());
    QFile switch_file(log.fault_switch());
    if (state == "refusing")
        QVERIFY(switch_file.open(QIODevice::WriteOnly));
    else if (state == "closed")
        QVERIFY(ser.close());
    log.fresh_trace();

    bool errno_kept = false;
    QCOMPARE(release_from(from, ser, errno_kept), released);
    QVERIFY(errno_kept);
    QVERIFY(!switch_file.exists() || switch_file.remove());
    // DTR first, then RTS.
    QCOMPARE(marked_trace_of(log.fresh()), expected);
}

QTEST_GUILESS_MAIN(test_ptt_release)
#include "test_ptt_release.moc"
