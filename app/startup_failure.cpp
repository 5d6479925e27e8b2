#include "startup_failure.h"

#include "failure_box.h"

#include "line_output.h"

#include <chrono>

namespace kelmora {

int report_startup_failure(exit_code code, const QString &what)
{
    post(out_stream::messages, out_priority::fault,
         "Kelmora kann nicht starten:\n" + what.toStdString());
    // Out before the box, which may wait for a click; a stalled stderr
    // does not keep the program from ending.
    drain_output(std::chrono::seconds(2));
    show_failure_box(QStringLiteral("Kelmora kann nicht starten"), what);
    return code;
}

} // namespace kelmora
