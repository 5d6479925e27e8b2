/*
 * Builds one stretch of test audio from a list of texts: each goes through espeak-ng into a WAV
 * and through sox into raw samples, which are appended to a single buffer with silence around
 * them. The buffer's length so far serves as the clock, so a part is timed before its speech is
 * appended. The first tool or file that fails ends the work, and the caller's phrase then holds
 * what was finished before it.
 */
#include "spoken_phrase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace kelmora::testbench {

namespace {
constexpr int rate = 22000;
constexpr int frame_bytes = 4;
constexpr int tool_timeout_ms = 30000;

bool run_tool(const QString &tool, const QStringList &arguments, QString &error)
{
    QProcess process;
    // Both output streams are read as one, so the failure text below carries what the tool said on
    // either.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForStarted(tool_timeout_ms)) {
        error = QStringLiteral("cannot start %1: %2 (scripts/setup-debian installs it)")
                    .arg(tool, process.errorString());
        return false;
    }
    if (!process.waitForFinished(tool_timeout_ms)) {
        process.kill();
        process.waitForFinished(1000);
        error =
            QStringLiteral("%1 did not finish within %2 s").arg(tool).arg(tool_timeout_ms / 1000);
        return false;
    }
    // The exit code means something only after a normal exit; a crashed tool counts as failed
    // whatever its code.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 failed: %2")
                    .arg(tool, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

QByteArray silence(double seconds)
{
    // Cut to whole frames before multiplying, so that left and right stay aligned: 0.5 s gives
    // 11000 frames, 44000 bytes.
    return QByteArray(static_cast<qsizetype>(seconds * rate) * frame_bytes, '\0');
}

// First and last frame of `raw` with a sample at or above `level`.
std::pair<qsizetype, qsizetype> loud_extent(const QByteArray &raw, int level)
{
    const auto *samples = reinterpret_cast<const std::int16_t *>(raw.constData());
    const qsizetype count = raw.size() / 2;
    qsizetype first = -1, last = -1;
    // Left and right samples alternate, so sample 7 lies in frame 3, and one loud channel is
    // enough. A sample widens to int before abs, so -32768 does not overflow. If nothing is loud,
    // both ends stay -1.
    for (qsizetype n = 0; n < count; ++n) {
        if (std::abs(qFromLittleEndian(samples[n])) >= level) {
            if (first < 0)
                first = n / 2;
            last = n / 2;
        }
    }
    return {first, last};
}
} // namespace

bool speak(const QStringList &texts, double pause_s, int loud_level, const QString &dir,
           spoken_phrase &out, QString &error)
{
    out = {};
    out.raw = silence(0.5);
    for (int n = 0; n < texts.size(); ++n) {
        const QString wav = QDir(dir).filePath(QStringLiteral("phrase-%1.wav").arg(n));
        const QString raw = QDir(dir).filePath(QStringLiteral("phrase-%1.raw").arg(n));
        // espeak-ng speaks mono at 22050 Hz; sox makes it Kelmora's format
        // and brings its peak to -3 dBFS.
        if (!run_tool(
                QStringLiteral("espeak-ng"),
                {QStringLiteral("-v"), QStringLiteral("de"), QStringLiteral("-w"), wav, texts[n]},
                error) ||
            !run_tool(QStringLiteral("sox"),
                      {wav, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                       QString::number(rate), QStringLiteral("-c"), QStringLiteral("2"),
                       QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                       QStringLiteral("signed-integer"), QStringLiteral("-L"), raw,
                       QStringLiteral("norm"), QStringLiteral("-3")},
                      error))
            return false;
        QFile file(raw);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(raw, file.errorString());
            return false;
        }
        const QByteArray speech = file.readAll();
        const auto [first, last] = loud_extent(speech, loud_level);
        // Where this text begins in the whole audio: after the opening 11000 frames it is 0.5, and
        // speech first loud at its frame 2200 gets from_s = 0.6.
        const double at = double(out.raw.size() / frame_bytes) / rate;
        // A text that never gets loud adds no part, so indexes into parts and texts can differ.
        if (first >= 0)
            out.parts.push_back(
                {texts[n], at + double(first) / rate, at + double(last + 1) / rate});
        out.raw += speech;
        out.raw += silence(pause_s);
    }
    out.seconds = double(out.raw.size() / frame_bytes) / rate;
    return true;
}

} // namespace kelmora::testbench
