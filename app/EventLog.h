#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>

// The file side of the event log: the current log file in log/, its rotation
// after 10000 characters and the pruning of old files. The memo side and the
// messages belong to the main window.
//
// Every write is checked. A file system that refuses to write (a full disk)
// loses lines, never the history: only whole lines reach a file, the count
// holds only what reached it, and a new file is started only together with
// its first line, so no file is ever left empty behind a rotation.
class EventLog
{
public:
    static constexpr int32_t RotateAfter = 10000;
    static constexpr int KeepFiles = 100;

    enum class OpenResult {
        Opened,
        // The folder or the file cannot be created; a file that was open stays
        // in use.
        NotCreated,
        // The open file refused the pointer to its successor; it stays in use
        // and no new file is started.
        WriteRefused,
    };
    enum class WriteResult {
        // In the current file.
        Written,
        // In a new file, started with this line; the folder keeps the newest
        // KeepFiles files.
        Rotated,
        // The next file was due and cannot be created: the line is in the
        // current file, which stays in use for another RotateAfter
        // characters.
        NotRotated,
        // The file system refused the line; nothing of it is in a file.
        Refused,
        // No file is open: the line reaches only the memo.
        NotOpen,
    };

    explicit EventLog(const QString &directory = QStringLiteral("log"));
    ~EventLog();

    // Starts a new log file now, closing the current one with a pointer to its
    // successor.
    OpenResult OpenLogFile(const QDateTime &now = QDateTime::currentDateTime());
    // Writes one line (CR LF on disk, Windows-1250). Once the current file
    // has received more than RotateAfter characters, the next line starts
    // the next file; should the file system refuse it there, that file is
    // taken back and the line goes to the current one.
    WriteResult write(const QString &line);
    // Closes the file; a file that got no line is removed.
    void close();
    bool isOpen() const { return LogFile.isOpen(); }
    QString fileName() const { return LogFile.fileName(); }

    int32_t CountLogFiles() const;
    void PruneLogFiles();

    // Name of a log file started at the given time: yymmdd_hhmmss.log.
    static QString nameFor(const QDateTime &time);

    QFile LogFile;
    // Characters written to the current file since it was started, or since
    // a next file could not be started.
    int32_t LogSize = 0;

private:
    // Appends bytes to the open file; on a refusal the file is cut back to
    // its last whole line and nothing counts.
    bool append(const QByteArray &bytes);
    void count(const QString &line);
    bool openForAppend();
    // Drops the file just started and goes back to the one before, cut back
    // to `size` (without the pointer); false when it cannot be opened again.
    bool reopen(const QString &path, qint64 size);
    // The names of the log files in the folder, in ascending order: the
    // oldest first.
    QStringList logFileNames() const;

    bool m_nextFileDue = false;
    qint64 m_fileSize = 0; // bytes in the current file
    QString m_directory;
};
