#include "startup_failure.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace kelmora {

int report_startup_failure(exit_code code, const QString &what)
{
    std::fprintf(stderr, "Kelmora kann nicht starten:\n%s\n", what.toUtf8().constData());
    // A modal box on a screen nobody looks at would never be closed.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Kelmora kann nicht starten"), what);
    return code;
}

} // namespace kelmora
