#pragma once

class QTabWidget;

namespace kelmora {

// Narrows the tabs' padding and, if that is not enough, their font, until
// every caption shows side by side within width pixels. The window is small
// and has seven tabs: with the roomy padding and wide fonts of many desktops
// the last ones would hide behind scroll arrows. Stops at a still readable
// size; the scroll arrows stay as the last resort.
void fit_tab_captions(QTabWidget &tabs, int width);

} // namespace kelmora
