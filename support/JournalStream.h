#pragma once

#include <QByteArray>

// How grave a line of the program's story is, for the journal. A fault the
// program rides out on its own (a device lost and awaited, a connection
// closed for an error) is a warning; one that stops serving until someone
// acts (a start that cannot serve, a log that cannot be written, an
// unexpected exception) is an error. Everything else is information.
enum class Severity { Info, Warning, Error };

// True when descriptor fd is the stream the service manager connected to the
// journal: JOURNAL_STREAM holds "<device>:<inode>" of that stream
// (sd-daemon(3)), and fd refers to the very same file. Read on every call:
// the variable belongs to the environment the process was started in, and a
// redirected descriptor is not the journal any more.
bool isJournalStream(int fd);

// The prefix a line written to fd starts with so that the journal files it
// at its priority: "<4>" for a warning, "<3>" for an error (sd-daemon(3)),
// when fd is the journal stream. Empty for information, which is the
// stream's own priority, and wherever fd is not the journal, where a reader
// would only see the digits.
QByteArray journalPrefix(int fd, Severity severity);
