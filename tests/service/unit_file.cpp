/*
 * Turns a unit file into a flat list of settings in file order, which the lookups scan from the
 * start. Lookups return the text as written, with specifiers and quotes still in it; expanding and
 * word splitting are separate steps for the caller. Before a successful read there may be nothing
 * to find.
 */
#include "unit_file.h"

#include <QFile>
#include <QProcess>

namespace kelmora::service {

bool unit_file::read(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Cleared only once the file is open: a failed open keeps the earlier settings, while a bad
    // line further down leaves those read before it.
    settings_.clear();
    QString section;
    int number = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++number;
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Catches a missing "=" (-1) and an empty key (0); "Key=" passes, with an empty value.
        if (equals <= 0 || section.isEmpty() || line.endsWith('\\')) {
            error = QStringLiteral("%1:%2: not a setting this reader knows: %3")
                        .arg(path)
                        .arg(number)
                        .arg(line);
            return false;
        }
        // Split at the first "=" only: "Environment=A=1" gives the value "A=1".
        settings_.append({section, line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return true;
}

QStringList unit_file::values(const QString &section, const QString &key) const
{
    QStringList found;
    for (const setting &s : settings_) {
        if (s.section == section && s.key == key)
            found << s.value;
    }
    return found;
}

QString unit_file::value(const QString &section, const QString &key) const
{
    const QStringList found = values(section, key);
    return found.isEmpty() ? QString() : found.last();
}

bool expand_specifiers(const QString &text, const specifiers &with, QString &expanded,
                       QString &error)
{
    expanded.clear();
    for (qsizetype n = 0; n < text.size(); ++n) {
        if (text[n] != '%') {
            expanded += text[n];
            continue;
        }
        // A "%" at the very end yields a null character, which matches no branch and so fails.
        const QChar which = n + 1 < text.size() ? text[n + 1] : QChar();
        if (which == 'i')
            expanded += with.instance;
        else if (which == 'S')
            expanded += with.state_root;
        else if (which == 't')
            expanded += with.runtime_root;
        else if (which == '%')
            expanded += '%';
        else {
            error = QStringLiteral("specifier %%1 in \"%2\" is not expanded by this test")
                        .arg(which, text);
            return false;
        }
        // Steps over the specifier's letter, so "%%i" becomes a literal "%i" and is not expanded
        // again.
        ++n;
    }
    return true;
}

QStringList split_words(const QString &text)
{
    // The quotes themselves are removed: "A=1 2" B=3 gives A=1 2 and B=3.
    return QProcess::splitCommand(text);
}

} // namespace kelmora::service
