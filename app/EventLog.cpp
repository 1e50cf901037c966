#include "app/EventLog.h"

#include "config/DataFile.h"

#include <QDir>

namespace {

const QString Extension = QStringLiteral(".log");

} // namespace

EventLog::EventLog(const QString &directory)
    : m_directory(directory)
{
}

EventLog::~EventLog()
{
    close();
}

QString EventLog::nameFor(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyMMdd_HHmmss")) + Extension;
}

EventLog::OpenResult EventLog::OpenLogFile(const QDateTime &now)
{
    QDir dir(m_directory);
    if (!dir.exists() && !QDir().mkpath(m_directory))
        return OpenResult::NotCreated;

    // Two files started within one second would share a name, and opening the
    // second would empty the first. Take the next free second instead: the
    // name keeps its pattern and the names still sort in the order started.
    QDateTime start = now;
    while (dir.exists(nameFor(start)))
        start = start.addSecs(1);
    const QString name = nameFor(start);

    QFile next(dir.filePath(name));
    if (!next.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return OpenResult::NotCreated;
    next.close();
    if (LogFile.isOpen()) {
        if (!append("...\r\n" + toWindows1250(name))) {
            // A file system that refuses to write gets no new file.
            QFile::remove(next.fileName());
            return OpenResult::WriteRefused;
        }
        LogFile.close();
    }
    LogFile.setFileName(next.fileName());
    m_fileSize = 0;
    m_nextFileDue = false;
    if (openForAppend())
        return OpenResult::Opened;
    QFile::remove(next.fileName());
    return OpenResult::NotCreated;
}

bool EventLog::openForAppend()
{
    // Unbuffered: each line is written at once, so a server stopped by its
    // service manager or by a power cut keeps every line it showed, and a
    // refused write is seen at the line that met it. Log lines are rare
    // (requests are not logged), so the cost is small.
    return LogFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

bool EventLog::append(const QByteArray &bytes)
{
    const qint64 written = LogFile.write(bytes);
    if (written == bytes.size()) {
        m_fileSize += written;
        return true;
    }
    // A piece of a line would run into the next line written.
    if (written > 0)
        LogFile.resize(m_fileSize);
    return false;
}

void EventLog::count(const QString &line)
{
    LogSize += int32_t(line.size()) + 1;
    if (LogSize > RotateAfter) {
        // Tried with the next line; should that fail, after the next
        // RotateAfter characters.
        LogSize = 0;
        m_nextFileDue = true;
    }
}

bool EventLog::reopen(const QString &path, qint64 size)
{
    LogFile.close();
    QFile::remove(LogFile.fileName());
    LogFile.setFileName(path);
    m_fileSize = size;
    return openForAppend() && LogFile.resize(size);
}

EventLog::WriteResult EventLog::write(const QString &line)
{
    if (!LogFile.isOpen())
        return WriteResult::NotOpen;
    const QByteArray bytes = toWindows1250(line) + "\r\n";
    WriteResult result = WriteResult::Written;
    if (m_nextFileDue) {
        m_nextFileDue = false;
        const QString previous = LogFile.fileName();
        const qint64 previousSize = m_fileSize;
        switch (OpenLogFile()) {
        case OpenResult::Opened:
            if (append(bytes)) {
                count(line);
                PruneLogFiles();
                return WriteResult::Rotated;
            }
            // The new file's first line was refused: the file before may still
            // have room in its last block.
            if (!reopen(previous, previousSize))
                return WriteResult::Refused;
            break;
        case OpenResult::NotCreated:
            result = WriteResult::NotRotated;
            break;
        case OpenResult::WriteRefused:
            break;
        }
    }
    if (!append(bytes))
        return WriteResult::Refused;
    count(line);
    return result;
}

void EventLog::close()
{
    if (!LogFile.isOpen())
        return;
    LogFile.close();
    // An empty file would count among the files kept and push real history
    // out.
    if (m_fileSize == 0)
        QFile::remove(LogFile.fileName());
}

QStringList EventLog::logFileNames() const
{
    // Every kind of entry counts, a directory named *.log included.
    return QDir(m_directory)
        .entryList({QStringLiteral("*") + Extension},
                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

int32_t EventLog::CountLogFiles() const
{
    return int32_t(logFileNames().size());
}

void EventLog::PruneLogFiles()
{
    const QStringList names = logFileNames();
    int32_t n = int32_t(names.size());
    QDir dir(m_directory);
    const QString current = LogFile.isOpen() ? QFileInfo(LogFile.fileName()).fileName() : QString();
    for (const QString &name : names) {
        if (n <= KeepFiles)
            break;
        // The open file is passed over like any file that cannot be deleted;
        // a directory named *.log is counted but never removed.
        if (name == current || QFileInfo(dir.filePath(name)).isDir())
            continue;
        if (dir.remove(name))
            --n;
    }
}
