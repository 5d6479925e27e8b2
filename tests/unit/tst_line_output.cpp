// The line queue in front of stderr: a stream that stalls holds up no one
// who posts, keeps the newest lines, and says how many it lost.
#include "line_output.h"

#include <QTest>

#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace kelmora;

class tst_line_output : public QObject {
    Q_OBJECT
private slots:
    void a_stalled_stream_keeps_the_newest_lines_and_counts_the_rest();
};

void tst_line_output::a_stalled_stream_keeps_the_newest_lines_and_counts_the_rest()
{
    // stderr into a pipe that is full, as a terminal stopped with Ctrl+S.
    int pipe_fds[2];
    QVERIFY(::pipe2(pipe_fds, O_CLOEXEC) == 0);
    const int flags = ::fcntl(pipe_fds[1], F_GETFL);
    ::fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK);
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(pipe_fds[1], "........", 8)) > 0;)
        filled += std::size_t(n);
    ::fcntl(pipe_fds[1], F_SETFL, flags);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);

    // Posting never waits for the stream: all of it returns at once.
    const int posted = max_queued + 50;
    for (int n = 0; n < posted; ++n)
        post(out_stream::messages, out_priority::info, "Zeile " + std::to_string(n));
    QVERIFY(!drain_output(std::chrono::milliseconds(100)));

    // The stream moves again: what waited comes out.
    std::string out;
    char chunk[4096];
    const std::string last = "Zeile " + std::to_string(posted - 1) + "\n";
    while (out.size() < filled || out.find(last) == std::string::npos) {
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        QVERIFY(n > 0);
        out.append(chunk, std::size_t(n));
    }
    QVERIFY(drain_output(std::chrono::milliseconds(5000)));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe_fds[1]);
    ::close(pipe_fds[0]);

    // Every line that got out in order, each gap told just before the line
    // after it, with the number of lines it lost; the newest max_queued all
    // there. (How many went before the writer took its first line, and so
    // where the gaps fall, depends on when its thread ran.)
    const QStringList lines =
        QString::fromStdString(out.substr(filled)).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression notice(
        "^Kelmora: (\\d+) Meldungen gingen verloren, weil die Ausgabe stockte\\.$");
    int expected = 0, lost = 0, out_lines = 0, gaps = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch gap = notice.match(line);
        if (gap.hasMatch()) {
            expected += gap.captured(1).toInt();
            lost += gap.captured(1).toInt();
            ++gaps;
            continue;
        }
        QCOMPARE(line, QStringLiteral("Zeile %1").arg(expected));
        ++expected;
        ++out_lines;
    }
    QCOMPARE(expected, posted);
    QVERIFY2(gaps >= 1 && lost >= posted - max_queued - 2 && out_lines >= max_queued,
             qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(tst_line_output)
#include "tst_line_output.moc"
