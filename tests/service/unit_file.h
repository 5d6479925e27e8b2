#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kelmora::service {

// A systemd unit file as systemd reads its lines: [Section] headers,
// Key=Value settings (a key may come more than once), # and ; comments. Only
// what this project's unit uses; no line continuations, no drop-ins.
class unit_file {
public:
    bool read(const QString &path, QString &error);

    // Every value of `key` in `section`, in the file's order.
    QStringList values(const QString &section, const QString &key) const;
    // The last value, as systemd takes it for a single-valued key; empty if
    // there is none.
    QString value(const QString &section, const QString &key) const;

private:
    struct setting {
        QString section, key, value;
    };
    QList<setting> settings_;
};

// The specifiers a system unit instance sees: %i the instance name, %S the
// state folders' root (/var/lib), %t the runtime folders' root (/run).
struct specifiers {
    QString instance, state_root, runtime_root;
};

// Expands them, and %% to a percent sign. False (error set) for any other
// specifier, so that a new one in the unit is not run unexpanded.
bool expand_specifiers(const QString &text, const specifiers &with, QString &expanded,
                       QString &error);

// A command line or an Environment= assignment list split as systemd splits
// it: at spaces, with double quotes keeping words together.
QStringList split_words(const QString &text);

} // namespace kelmora::service
