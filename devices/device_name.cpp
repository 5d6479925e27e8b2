#include "device_name.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace kelmora {

QString device_name_text(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(view);
    // Every byte sequence is valid Latin-1, so the fallback always succeeds.
    return utf8.hasError() ? QString::fromLatin1(view) : text;
}

} // namespace kelmora
