#include "startup_failure.h"

#include "failure_box.h"
#include "log_output.h"

namespace kelmora {

int report_startup_failure(exit_code code, const QString &what, const QString &in_the_box)
{
    write_message(log_priority::fault, QStringLiteral("Kelmora kann nicht starten:\n") + what);
    show_failure_box(QStringLiteral("Kelmora kann nicht starten"),
                     in_the_box.isEmpty() ? what : in_the_box);
    return code;
}

} // namespace kelmora
