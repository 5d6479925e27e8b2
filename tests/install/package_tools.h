#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kelmora::package {

// Runs a tool to its end (two minutes at most) and returns what it wrote,
// stdout and stderr together; `exit_code` is -1 if it crashed, could not
// start (the text says why) or did not end.
QByteArray
run_tool(const QString &program, const QStringList &arguments, int *exit_code,
         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The whole file, or nothing if it cannot be read.
QByteArray read_file(const QString &path);

// Builds the .deb of a build tree with CPack (from its CPackConfig.cmake)
// into `folder` and sets `deb` to its path; false (error set) otherwise.
bool build_deb(const QString &cpack_config, const QString &folder, QString &deb, QString &error);

// Unpacks a .deb's files into `root`, as dpkg would put them under /.
bool unpack_deb(const QString &deb, const QString &root, QString &error);

} // namespace kelmora::package
