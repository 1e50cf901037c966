/*
 * Decides whether a descriptor is the journal by comparing its device and inode with
 * JOURNAL_STREAM, and chooses the priority prefix from that.
 */
#include "support/JournalStream.h"

#include <QList>
#include <QtGlobal>

#include <sys/stat.h>

bool isJournalStream(int fd)
{
    // A variable that is unset, or that does not split into exactly two numbers, means no journal
    // stream.
    const QList<QByteArray> parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts.at(0).toULongLong(&deviceOk);
    const qulonglong inode = parts.at(1).toULongLong(&inodeOk);
    struct stat status = {};
    return deviceOk && inodeOk && ::fstat(fd, &status) == 0 && qulonglong(status.st_dev) == device
        && qulonglong(status.st_ino) == inode;
}

QByteArray journalPrefix(int fd, Severity severity)
{
    if (severity == Severity::Info || !isJournalStream(fd))
        return {};
    return severity == Severity::Error ? QByteArrayLiteral("<3>") : QByteArrayLiteral("<4>");
}
