#include "startup_failure.h"

#include "failure_box.h"

#include <cstdio>

namespace kelmora {

int report_startup_failure(exit_code code, const QString &what, const QString &in_the_box)
{
    std::fprintf(stderr, "Kelmora kann nicht starten:\n%s\n", what.toUtf8().constData());
    show_failure_box(QStringLiteral("Kelmora kann nicht starten"),
                     in_the_box.isEmpty() ? what : in_the_box);
    return code;
}

} // namespace kelmora
