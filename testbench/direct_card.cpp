/*
 * Provides the FIFO behind a simulated capture card and the ALSA configuration text that points to
 * it. start() makes the FIFO and holds a read end open until stop() or the destructor closes it.
 * The text needs only the directory and the format, so it can be asked for before start().
 */
#include "direct_card.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::testbench {

direct_card::direct_card(QString dir, card_format format) : dir_(std::move(dir)), format_(format) {}

direct_card::~direct_card()
{
    stop();
}

bool direct_card::start(QString &error)
{
    const QByteArray path = QFile::encodeName(fifo_path());
    // mkfifo fails if the name exists, so one left by an earlier run has to go first.
    QFile::remove(fifo_path());
    if (::mkfifo(path.constData(), 0600) != 0) {
        error =
            QStringLiteral("cannot make the FIFO %1: %2").arg(fifo_path(), std::strerror(errno));
        return false;
    }
    // Without O_NONBLOCK this open would wait until a writer appears.
    keeper_ = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (keeper_ < 0) {
        error =
            QStringLiteral("cannot open the FIFO %1: %2").arg(fifo_path(), std::strerror(errno));
        return false;
    }
    return true;
}

void direct_card::stop()
{
    if (keeper_ >= 0) {
        ::close(keeper_);
        // Makes a second stop(), such as the destructor's, do nothing.
        keeper_ = -1;
    }
}

QString direct_card::fifo_path() const
{
    return QDir(dir_).filePath(QStringLiteral("card.fifo"));
}

QString direct_card::pcm_type()
{
    return QStringLiteral("fifo_card");
}

QString direct_card::library()
{
    return QStringLiteral(KELMORA_FIFO_CARD); // set by testbench/CMakeLists.txt
}

QString direct_card::alsa_definition() const
{
    return QStringLiteral("type %1\n  fifo \"%2\"\n  rate %3\n  channels %4")
        .arg(pcm_type(), fifo_path())
        .arg(format_.rate)
        .arg(format_.channels);
}

} // namespace kelmora::testbench
