#include "pluggable_port.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kelmora::testbench {

pluggable_port::~pluggable_port()
{
    QFile::remove(link_);
}

bool pluggable_port::plug(QString &error)
{
    auto port = std::make_unique<virtual_port>();
    if (!port->open(error))
        return false;
    // Made beside the old link and renamed over it: a program looking while
    // a plugged port is plugged again sees the old target or the new one.
    const QByteArray next = QFile::encodeName(link_ + QStringLiteral(".new"));
    ::unlink(next.constData());
    if (::symlink(QFile::encodeName(port->path()).constData(), next.constData()) != 0 ||
        std::rename(next.constData(), QFile::encodeName(link_).constData()) != 0) {
        error = QStringLiteral("cannot link %1 to %2: %3")
                    .arg(link_, port->path(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    port_ = std::move(port);
    return true;
}

void pluggable_port::pull()
{
    // The link goes with the device, as a pulled adapter's by-id link does:
    // left in place it would point at whatever pty takes the number next,
    // in a parallel run another test's.
    QFile::remove(link_);
    port_.reset();
}

QString pluggable_port::device() const
{
    return port_ ? port_->path() : QString();
}

} // namespace kelmora::testbench
