// A test-only Qt plugin that lets a test see inside the real Kelmora window
// under the offscreen platform, where no screen can be photographed.
//
// Loaded into the program by Qt itself (QT_QPA_GENERIC_PLUGINS =
// kelmora_window_probe, QT_PLUGIN_PATH pointing at its folder); the program
// knows nothing of it. Every few milliseconds it looks at the main window and,
// whenever something changed, appends one line of JSON to the file named by
// KELMORA_WINDOW_PROBE: title, size, the current tab, the text of every
// named label, the rows of the SOUNDKARTE tab, and the titles and the texts
// a user sees in the other windows (the device lists). It polls much faster than the keying
// loop's 18 ms pause between loops, so every state that a loop leaves is
// seen. With KELMORA_WINDOW_PROBE_SHOTS set it also saves the S-METER and
// ISTWERT pages and the other windows as pictures, numbered by change, to
// look at by eye. A test
// acts on the window as a user would by writing "click b" (the Suchen button)
// or "close" (the window's close button) into the file named by
// KELMORA_WINDOW_PROBE_DO.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace {

constexpr int look_every_ms = 3;

class window_probe : public QObject {
public:
    window_probe() : log_(qEnvironmentVariable("KELMORA_WINDOW_PROBE"))
    {
        shots_ = qEnvironmentVariable("KELMORA_WINDOW_PROBE_SHOTS");
        actions_ = qEnvironmentVariable("KELMORA_WINDOW_PROBE_DO");
        connect(&timer_, &QTimer::timeout, this, &window_probe::look);
        timer_.start(look_every_ms);
    }

private:
    void look()
    {
        QTabWidget *tabs = nullptr;
        QWidget *root = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && (tabs = top->findChild<QTabWidget *>())) {
                root = top;
                break;
            }
        }
        if (!root)
            return;
        act_on(root);

        QJsonArray others;      // titles of the other windows, such as device lists
        QJsonArray other_texts; // their labels' texts, a list for each
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != root && top->isVisible()) {
                others.append(top->windowTitle());
                other_texts.append(shown_texts_of(top));
            }
        }
        QJsonArray card_rows; // written once, at the start
        for (int n = 0; n < tabs->count(); ++n) {
            if (tabs->tabText(n) == QLatin1String("SOUNDKARTE"))
                card_rows = texts_of(tabs->widget(n));
        }

        QJsonObject labels;
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            if (!label->objectName().isEmpty())
                labels.insert(label->objectName(), label->text());
        }
        const QJsonObject state{
            {"title", root->windowTitle()},
            {"size", QStringLiteral("%1x%2").arg(root->width()).arg(root->height())},
            {"tab", tabs->tabText(tabs->currentIndex())},
            {"labels", labels},
            {"other_windows", others},
            {"other_texts", other_texts},
            {"soundkarte", card_rows},
        };
        if (state == last_)
            return;
        last_ = state;
        ++changes_;

        QFile log(log_);
        if (log.open(QIODevice::Append))
            log.write(QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n');
        if (!shots_.isEmpty()) {
            const QDir dir(shots_);
            for (int n = 0; n < 2; ++n)
                tabs->widget(n)->grab().save(dir.filePath(QStringLiteral("%1-%2.png")
                                                              .arg(changes_, 2, 10, QChar(u'0'))
                                                              .arg(tabs->tabText(n))));
            int other = 0;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top != root && top->isVisible())
                    top->grab().save(dir.filePath(QStringLiteral("%1-window%2.png")
                                                      .arg(changes_, 2, 10, QChar(u'0'))
                                                      .arg(++other)));
            }
        }
    }

    // The labels' texts in the order they were made, which is top to bottom.
    static QJsonArray texts_of(const QWidget *widget)
    {
        QJsonArray texts;
        for (const QLabel *label : widget->findChildren<QLabel *>())
            texts.append(label->text());
        return texts;
    }

    // The same for the labels a user sees in a window: shown, as tall as
    // their text, and not cut off by the widgets they sit in or by the
    // window's edge. A label squeezed into a column of no height is there
    // for findChildren, and invisible.
    static QJsonArray shown_texts_of(const QWidget *window)
    {
        QJsonArray texts;
        for (const QLabel *label : window->findChildren<QLabel *>()) {
            const bool whole = label->height() >= label->minimumSizeHint().height() &&
                               label->visibleRegion() == QRegion(label->rect());
            if (label->isVisible() && whole)
                texts.append(label->text());
        }
        return texts;
    }

    void act_on(QWidget *root)
    {
        QFile file(actions_);
        if (actions_.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        const QByteArray action = file.readAll().trimmed();
        file.remove();
        if (action == "click b") {
            if (auto *button = root->findChild<QPushButton *>(QStringLiteral("b")))
                button->click();
        } else if (action == "close") {
            root->close();
        }
    }

    QString log_;
    QString shots_;
    QString actions_;
    QTimer timer_;
    QJsonObject last_;
    int changes_ = 0;
};

} // namespace

class window_probe_plugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_probe.json")
public:
    QObject *create(const QString &, const QString &) override { return new window_probe; }
};

#include "window_probe.moc"
