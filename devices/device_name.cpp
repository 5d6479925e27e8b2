#include "device_name.h"

#include "name_text.h"

namespace kelmora {

QString device_name_text(std::string_view bytes)
{
    // One reading of the bytes for the list, the start-up's texts and the
    // name search alike.
    return QString::fromStdString(name_utf8(bytes));
}

} // namespace kelmora
