#pragma once

// What the settings tests share: the problems of a result as one text, and
// the shipped settings file with some of its examples taken in.
#include "settings.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace kelmora::testing {

inline QString problems(const settings_result &result)
{
    QStringList lines;
    for (const std::string &problem : result.problems)
        lines << QString::fromStdString(problem);
    return lines.join(QLatin1Char('\n'));
}

// The file at `path` with the examples of these keys taken out of their
// comments, as a user would do it: the leading "# " removed, and the line
// the example replaces commented out. `examples` counts the lines taken in;
// empty if the file cannot be read.
inline QByteArray with_examples_taken_in(const QString &path, const QStringList &keys,
                                         qsizetype &examples)
{
    examples = 0;
    QFile shipped(path);
    if (!shipped.open(QIODevice::ReadOnly))
        return {};
    QByteArray text;
    for (QByteArray line : shipped.readAll().split('\n')) {
        for (const QString &key : keys) {
            if (line.startsWith("# " + key.toUtf8() + " = ")) {
                line.remove(0, 2);
                ++examples;
            } else if (line.startsWith(key.toUtf8() + " = ")) {
                line.prepend("# ");
            }
        }
        text += line + '\n';
    }
    return text;
}

} // namespace kelmora::testing
