#include "support/Unattended.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace {

std::atomic<bool> forcedUnattended {false};

// One whole line to the stream, written out at once, with its priority's
// prefix when the stream is the journal.
void writeLine(FILE *stream, int fd, const QByteArray &line, Severity severity)
{
    const QByteArray bytes = journalPrefix(fd, severity) + line + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

bool isUnattended()
{
    // Read on every call: the variable belongs to the environment the process
    // was started in, and tests switch it within one run.
    return forcedUnattended.load() || qgetenv("HOLLVAN_UNATTENDED") == "1";
}

void setUnattended()
{
    forcedUnattended.store(true);
}

void reportToStderr(const QString &text, Severity severity)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    writeLine(stderr, STDERR_FILENO, QStringLiteral("Hollvan: %1").arg(line).toUtf8(), severity);
}

void echoToStdout(const QString &line, Severity severity)
{
    writeLine(stdout, STDOUT_FILENO, line.toUtf8(), severity);
}
