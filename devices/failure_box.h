#pragma once

#include <QString>

namespace kelmora {

// A modal message box for a failure that ends the program, where a screen is
// there to answer it. On the offscreen and minimal platforms (tests, servers)
// nobody could close the box, so it would block forever; there the caller's
// stderr report has to do.
void show_failure_box(const QString &title, const QString &text);

} // namespace kelmora
