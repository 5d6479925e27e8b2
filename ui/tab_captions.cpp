#include "tab_captions.h"

#include <QProxyStyle>
#include <QTabBar>
#include <QTabWidget>

namespace kelmora {

namespace {

constexpr double smallest_point_size = 7;

// The application's style with half its space either side of a caption.
class narrow_tab_style : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? value / 2 : value;
    }
};

bool fits(const QTabBar &bar, int width)
{
    return bar.sizeHint().width() <= width;
}

} // namespace

void fit_tab_captions(QTabWidget &tabs, int width)
{
    QTabBar &bar = *tabs.tabBar();
    if (fits(bar, width))
        return;

    // Parented to the tab widget after its tab bar, so it outlives the bar.
    auto *style = new narrow_tab_style;
    style->setParent(&tabs);
    bar.setStyle(style);

    QFont font = bar.font();
    while (!fits(bar, width) && font.pointSizeF() - 0.5 >= smallest_point_size) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        bar.setFont(font);
    }
}

} // namespace kelmora
