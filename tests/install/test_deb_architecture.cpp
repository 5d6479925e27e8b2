// The .deb is for the machine this build is for: Debian 12 amd64 in the
// native build, arm64 (Raspberry Pi OS) in the cross build, where this test
// runs under qemu and the tools it calls run natively.
#include "package_tools.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kelmora::package;

namespace {

// The test is built by the same compiler as the programs, so its own target
// says what the package has to be.
#if defined(__aarch64__)
const QString architecture = QStringLiteral("arm64");
const QString machine = QStringLiteral("ELF 64-bit LSB pie executable, ARM aarch64");
#elif defined(__x86_64__)
const QString architecture = QStringLiteral("amd64");
const QString machine = QStringLiteral("ELF 64-bit LSB pie executable, x86-64");
#else
#error "no Debian architecture known for this target"
#endif

// "libc6 (>= 2.34), libqt6core6 (>= 6.4.0) | foo" → every package named.
QStringList package_names(const QString &depends)
{
    QStringList names;
    for (const QString &alternatives : depends.split(',', Qt::SkipEmptyParts)) {
        for (QString name : alternatives.split('|')) {
            name = name.section('(', 0, 0).trimmed();
            name = name.section(':', 0, 0);
            if (!name.isEmpty())
                names << name;
        }
    }
    return names;
}

} // namespace

class test_deb_architecture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void is_for_the_builds_architecture();
    void depends_on_the_libraries_the_programs_use_data();
    void depends_on_the_libraries_the_programs_use();
    void every_dependency_is_a_package_of_that_architecture();
    void programs_are_built_for_that_machine_data();
    void programs_are_built_for_that_machine();

private:
    QTemporaryDir work_;
    QString deb_;
    QStringList depends_; // the packages Depends names
};

void test_deb_architecture::initTestCase()
{
    QVERIFY(work_.isValid());
    QString error;
    QVERIFY2(build_deb(KELMORA_CPACK_CONFIG, work_.filePath("pkg"), deb_, error),
             qPrintable(error));
    QVERIFY2(unpack_deb(deb_, work_.filePath("root"), error), qPrintable(error));
    int code = 0;
    const QString depends =
        QString::fromUtf8(run_tool("dpkg-deb", {"-f", deb_, "Depends"}, &code)).trimmed();
    QVERIFY2(code == 0, qPrintable(depends));
    depends_ = package_names(depends);
    QVERIFY2(!depends_.isEmpty(), "the package depends on nothing");
}

void test_deb_architecture::is_for_the_builds_architecture()
{
    int code = 0;
    const QString field =
        QString::fromUtf8(run_tool("dpkg-deb", {"-f", deb_, "Architecture"}, &code)).trimmed();
    QCOMPARE(code, 0);
    QCOMPARE(field, architecture);
    // `apt install ./kelmora_*.deb` on the Pi: the name says it too.
    QVERIFY2(deb_.endsWith("_" + architecture + ".deb"), qPrintable(deb_));
}

void test_deb_architecture::depends_on_the_libraries_the_programs_use_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("C library") << "libc6";
    QTest::newRow("C++ library") << "libstdc++6";
    QTest::newRow("Qt core") << "libqt6core6";
    QTest::newRow("Qt widgets, the window") << "libqt6widgets6";
    QTest::newRow("Qt serial port, DTR and RTS") << "libqt6serialport6";
    QTest::newRow("PortAudio, the sound card") << "libportaudio2";
}

// dpkg-shlibdeps found each library the programs link, and the package that
// holds it for this architecture.
void test_deb_architecture::depends_on_the_libraries_the_programs_use()
{
    QFETCH(QString, package);
    QVERIFY2(depends_.contains(package), qPrintable(depends_.join(", ")));
}

// Each dependency is a package of this architecture as installed here (the
// arm64 set of scripts/setup-debian arm64 in the cross build), so apt finds
// it on the Pi by the same name.
void test_deb_architecture::every_dependency_is_a_package_of_that_architecture()
{
    for (const QString &package : std::as_const(depends_)) {
        int code = 0;
        const QString arch =
            QString::fromUtf8(run_tool("dpkg-query",
                                       {"-W", "-f=${Architecture}", package + ":" + architecture},
                                       &code))
                .trimmed();
        QVERIFY2(code == 0, qPrintable(package + ": " + arch));
        QCOMPARE(arch, architecture);
    }
}

void test_deb_architecture::programs_are_built_for_that_machine_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("Kelmora") << "Kelmora";
    QTest::newRow("SOUNDKARTE") << "SOUNDKARTE";
}

void test_deb_architecture::programs_are_built_for_that_machine()
{
    QFETCH(QString, program);
    int code = 0;
    const QString kind = QString::fromUtf8(
        run_tool("file", {"-b", work_.filePath("root/usr/bin/" + program)}, &code));
    QCOMPARE(code, 0);
    QVERIFY2(kind.startsWith(machine), qPrintable(kind));
}

QTEST_GUILESS_MAIN(test_deb_architecture)
#include "test_deb_architecture.moc"
