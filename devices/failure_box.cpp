/*
 * Checks Qt's platform name before opening a parentless box that blocks; a QApplication must
 * already exist.
 */
#include "failure_box.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace kelmora {

void show_failure_box(const QString &title, const QString &text)
{
    const QString platform = QGuiApplication::platformName();
    // Any other platform name gets the box.
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, title, text);
}

} // namespace kelmora
