// The .deb by Debian's own measures: lintian finds no error and no warning,
// the programs are stripped, every manual page renders without a message
// from groff, the desktop entries and the AppStream metadata validate, and
// /usr/share/doc/kelmora has what Debian keeps there. Runs nothing of the
// package, so it runs in the arm64 cross build too (label "package").
#include "package_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kelmora::package;

class test_deb_lint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lintian_finds_no_error_and_no_warning();
    void every_override_says_why();
    void programs_are_stripped_data();
    void programs_are_stripped();
    void manual_pages_render_data();
    void manual_pages_render();
    void desktop_entries_validate_data();
    void desktop_entries_validate();
    void appstream_metadata_validates();
    void doc_folder_has_guide_config_changelog_and_copyright();

private:
    QString file(const QString &path) const { return work_.filePath("root/" + path); }

    QTemporaryDir work_;
    QString deb_;
};

void test_deb_lint::initTestCase()
{
    QVERIFY(work_.isValid());
    QString error;
    QVERIFY2(build_deb(KELMORA_CPACK_CONFIG, work_.filePath("pkg"), deb_, error),
             qPrintable(error));
    QVERIFY2(unpack_deb(deb_, work_.filePath("root"), error), qPrintable(error));
}

// Every tag of severity error (E:) or warning (W:) counts, overridden ones
// aside; information (I:) and pedantic ones do not.
void test_deb_lint::lintian_finds_no_error_and_no_warning()
{
    int code = 0;
    const QString out =
        QString::fromUtf8(run_tool("lintian", {"--no-tag-display-limit", deb_}, &code));
    QStringList found;
    for (const QString &line : out.split('\n')) {
        if (line.startsWith("E: ") || line.startsWith("W: "))
            found << line;
    }
    QVERIFY2(found.isEmpty(), qPrintable(QString::number(found.size()) + " errors and warnings:\n" +
                                         found.join('\n')));
    QVERIFY2(code == 0, qPrintable(out));
}

// An override hides a tag for good: each has its reason on the comment line
// above it.
void test_deb_lint::every_override_says_why()
{
    const QString path = file("usr/share/lintian/overrides/kelmora");
    if (!QFile::exists(path))
        QSKIP("the package overrides nothing");
    const QStringList lines = QString::fromUtf8(read_file(path)).split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (lines[n].trimmed().isEmpty() || lines[n].startsWith('#'))
            continue;
        QVERIFY2(n > 0 && lines[n - 1].startsWith("# ") && lines[n - 1].size() > 10,
                 qPrintable("no reason for: " + lines[n]));
    }
}

void test_deb_lint::programs_are_stripped_data()
{
    QTest::addColumn<QString>("path");
    // Every program of the package that is an ELF file, whoever added it.
    for (const char *folder : {"usr/bin", "usr/libexec/kelmora"}) {
        const QDir dir(file(QLatin1String(folder)));
        for (const QString &name : dir.entryList(QDir::Files)) {
            if (read_file(dir.filePath(name)).startsWith("\177ELF"))
                QTest::newRow(qPrintable(name)) << QString(QLatin1String(folder) + "/" + name);
        }
    }
}

void test_deb_lint::programs_are_stripped()
{
    QFETCH(QString, path);
    int code = 0;
    const QString kind = QString::fromUtf8(run_tool("file", {"-b", file(path)}, &code));
    QCOMPARE(code, 0);
    QVERIFY2(kind.contains(", stripped") && !kind.contains("debug_info"), qPrintable(kind));
}

void test_deb_lint::manual_pages_render_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("sections");
    const QStringList kelmora = {"NAME",          "ÜBERSICHT", "BESCHREIBUNG",
                                 "EINSTELLUNGEN", "PROTOKOLL", "EXIT-STATUS",
                                 "DATEIEN",       "DIENST",    "BEISPIELE"};
    const QStringList soundkarte = {"NAME", "ÜBERSICHT", "BESCHREIBUNG", "EXIT-STATUS",
                                    "BEISPIELE"};
    // Each program's name finds its page: `man Kelmora` as `man kelmora`.
    QTest::newRow("kelmora") << "kelmora" << kelmora;
    QTest::newRow("Kelmora") << "Kelmora" << kelmora;
    QTest::newRow("kelmora-start") << "kelmora-start" << kelmora;
    QTest::newRow("soundkarte") << "soundkarte" << soundkarte;
    QTest::newRow("SOUNDKARTE") << "SOUNDKARTE" << soundkarte;
    QTest::newRow("kelmora-ptt-off")
        << "kelmora-ptt-off"
        << QStringList{"NAME", "ÜBERSICHT", "BESCHREIBUNG", "EXIT-STATUS", "DATEIEN", "BEISPIELE"};
}

// As lintian and a terminal of 80 columns render it: man-db's own checks
// (--warnings) must have nothing to say.
void test_deb_lint::manual_pages_render()
{
    QFETCH(QString, page);
    QFETCH(QStringList, sections);
    const QString path = file("usr/share/man/man1/" + page + ".1.gz");
    QVERIFY2(QFileInfo(path).canonicalFilePath().startsWith(file("usr/share/man/man1/")),
             qPrintable(path));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANWIDTH", "80");
    env.insert("LC_ALL", "C.UTF-8");
    int code = 0;
    const QByteArray warnings = run_tool(
        "sh", {"-c", "man --warnings -E UTF-8 -l -Tutf8 -Z \"$1\" 2>&1 >/dev/null", "-", path},
        &code, env);
    QCOMPARE(code, 0);
    QVERIFY2(warnings.isEmpty(), warnings.constData());

    const QString text = QString::fromUtf8(run_tool("man", {"-l", path}, &code, env));
    QCOMPARE(code, 0);
    for (const QString &section : sections)
        QVERIFY2(text.contains("\n" + section + "\n"), qPrintable(section + " not in\n" + text));
    for (const QString &line : text.split('\n'))
        QVERIFY2(line.size() <= 80, qPrintable("wider than 80 columns: " + line));
}

void test_deb_lint::desktop_entries_validate_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("Kelmora") << "kelmora.desktop";
    QTest::newRow("SOUNDKARTE") << "soundkarte.desktop";
}

// desktop-file-validate says nothing, not even a hint, about a good entry.
void test_deb_lint::desktop_entries_validate()
{
    QFETCH(QString, entry);
    int code = 0;
    const QByteArray out =
        run_tool("desktop-file-validate", {file("usr/share/applications/" + entry)}, &code);
    QVERIFY2(code == 0 && out.isEmpty(), out.constData());
}

// Without the network (no look-up of the addresses it names), and its
// launchable names a desktop entry of the package.
void test_deb_lint::appstream_metadata_validates()
{
    const QStringList files =
        QDir(file("usr/share/metainfo")).entryList({"*.metainfo.xml"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString path = file("usr/share/metainfo/" + files.first());
    int code = 0;
    const QByteArray out =
        run_tool("appstreamcli", {"validate", "--no-net", "--pedantic", path}, &code);
    QVERIFY2(code == 0, out.constData());

    const QString xml = QString::fromUtf8(read_file(path));
    const QRegularExpressionMatch id = QRegularExpression("<id>([^<]+)</id>").match(xml);
    QVERIFY(id.hasMatch());
    QCOMPARE(files.first(), id.captured(1) + ".metainfo.xml");
    const QRegularExpressionMatch launchable =
        QRegularExpression("<launchable type=\"desktop-id\">([^<]+)</launchable>").match(xml);
    QVERIFY(launchable.hasMatch());
    QVERIFY2(QFile::exists(file("usr/share/applications/" + launchable.captured(1))),
             qPrintable(launchable.captured(1)));
}

void test_deb_lint::doc_folder_has_guide_config_changelog_and_copyright()
{
    const QString doc = file("usr/share/doc/kelmora/");
    int code = 0;
    const QString guide = QString::fromUtf8(run_tool("gzip", {"-dc", doc + "README.md.gz"}, &code));
    QCOMPARE(code, 0);
    for (const char *part : {"## The settings file `config`", "## Station guide",
                             "**Running as a service.**", "**The station log.**"})
        QVERIFY2(guide.contains(QLatin1String(part)), part);
    QVERIFY(!guide.contains("## Benchmarks"));

    QCOMPARE(read_file(doc + "examples/config"), read_file(KELMORA_SOURCE_DIR "/config"));

    // The newest entry is this package's version.
    const QString changelog =
        QString::fromUtf8(run_tool("gzip", {"-dc", doc + "changelog.Debian.gz"}, &code));
    QCOMPARE(code, 0);
    const QString version =
        QString::fromUtf8(run_tool("dpkg-deb", {"-f", deb_, "Version"}, &code)).trimmed();
    QVERIFY2(changelog.startsWith("kelmora (" + version + ") "), qPrintable(changelog));

    const QString copyright = QString::fromUtf8(read_file(doc + "copyright"));
    QVERIFY(copyright.startsWith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    QVERIFY(copyright.contains("\nLicense: GPL-3+\n"));
}

QTEST_GUILESS_MAIN(test_deb_lint)
#include "test_deb_lint.moc"
