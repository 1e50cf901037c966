#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What the package tests share: commands run to their end, the package built
// by scripts/package, and the service unit read the way systemd reads it.

inline const QString InstallPrefix = QStringLiteral("/opt/hollvan");

// The end of a command run to completion.
struct CommandResult
{
    bool finished = false; // started and ended on its own within the bound
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && exitCode == 0; }
    // The command with its status and output, for a failure message.
    QString describe(const QStringList &command) const;
};

CommandResult runCommand(const QStringList &command, const QByteArray &input = {},
                         const QProcessEnvironment &environment = {}, int timeoutMs = 120000);

// A plain root environment, for commands run inside a scratch copy of the
// machine: the system's search path, a UTF-8 locale, no questions from dpkg.
QProcessEnvironment rootEnvironment();

// The one hollvan_*.deb that scripts/package left in the test's package
// folder; empty when there is none or more than one.
QString packageFile();

QByteArray readAll(const QString &path);

// dpkg -i of the built package inside a scratch copy of the machine (one
// with path(), the outside path of a path inside, and run(), a command run
// inside); empty when it worked, else the failure's story.
template<typename System> QString installPackage(const System &system)
{
    const QString deb = packageFile();
    if (deb.isEmpty())
        return QStringLiteral("no single hollvan_*.deb in " HOLLVAN_PACKAGE_DIR);
    const QString inside = QStringLiteral("/tmp/") + QFileInfo(deb).fileName();
    QFile::remove(system.path(inside));
    if (!QFile::copy(deb, system.path(inside)))
        return QStringLiteral("cannot copy the package into the scratch system");
    const QStringList command {"dpkg", "-i", inside};
    const CommandResult result = system.run(command);
    return result.ok() ? QString() : result.describe(command);
}

// The settings of a unit file: key=value lines, comments and section headers
// left out. A key given on several lines keeps every value, in order.
class UnitFile
{
public:
    explicit UnitFile(const QString &text);

    QStringList values(const QString &key) const { return m_values.value(key); }
    // The last value given, as systemd takes it for a single-valued key;
    // a null text when the key is not there.
    QString value(const QString &key) const;
    bool has(const QString &key) const { return m_values.contains(key); }
    // The assignments of every Environment= line.
    QStringList environment() const;

private:
    QMap<QString, QStringList> m_values;
};
