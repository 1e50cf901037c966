/*
 * Helpers shared by the package tests. runCommand starts a process, feeds it input, waits within a
 * bound and gathers its status and both output streams into a CommandResult, whose describe()
 * turns that into a failure message. rootEnvironment gives commands a fixed search path and
 * locale, and packageFile finds the single built .deb. UnitFile turns a unit file's key=value
 * lines into a map of value lists, which value() and environment() then read.
 */
#include "tests/package/PackageCommon.h"

#include <QDir>
#include <QFile>
#include <QProcess>

QString CommandResult::describe(const QStringList &command) const
{
    // Standard output and standard error follow the status line with nothing between them; e.g.
    // {"sh","-n","x"} with exit code 2 gives "sh -n x -> 2\n" and then both outputs.
    return command.join(u' ')
        + (finished ? QStringLiteral(" -> %1").arg(exitCode) : QStringLiteral(" -> did not end"))
        + QStringLiteral("\n") + QString::fromUtf8(out) + QString::fromUtf8(err);
}

CommandResult runCommand(const QStringList &command, const QByteArray &input,
                         const QProcessEnvironment &environment, int timeoutMs)
{
    CommandResult result;
    QProcess process;
    // An empty environment leaves the child with the caller's environment; rootEnvironment()
    // always holds three variables, so it is never taken for empty.
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(command.first(), command.mid(1));
    // A process that never starts leaves finished false and exitCode -1, so ok() is false and
    // describe() says it did not end.
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // Closing stdin gives the child end-of-file, so a command that reads its input does not wait
    // for more.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    // A crash or a kill counts as -1, so a timed-out run never looks like success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcessEnvironment rootEnvironment()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"),
               QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return env;
}

QString packageFile()
{
    const QStringList debs = QDir(QStringLiteral(HOLLVAN_PACKAGE_DIR))
                                 .entryList({QStringLiteral("hollvan_*.deb")}, QDir::Files);
    // No match or several matches give an empty string, which every caller takes as failure.
    return debs.size() == 1 ? QStringLiteral(HOLLVAN_PACKAGE_DIR "/") + debs.first() : QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

UnitFile::UnitFile(const QString &text)
{
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        // Section headers are skipped, so keys from all sections share one map.
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')
            || line.startsWith(u'['))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // The key must be non-empty; the value is everything after the first '=', so
        // "Environment=A=1 B=2" keeps "A=1 B=2", and "Key=" stores an empty value that has() still
        // finds.
        if (equals > 0)
            m_values[line.left(equals).trimmed()].append(line.mid(equals + 1).trimmed());
    }
}

QString UnitFile::value(const QString &key) const
{
    const QStringList all = values(key);
    return all.isEmpty() ? QString() : all.last();
}

QStringList UnitFile::environment() const
{
    QStringList assignments;
    for (const QString &line : values(QStringLiteral("Environment")))
        assignments += line.split(u' ', Qt::SkipEmptyParts);
    return assignments;
}
