#pragma once

#include "support/JournalStream.h"

#include <QString>

// Running with nobody at the screen. The service starts the program with
// HOLLVAN_UNATTENDED=1, and a stop signal puts a running program in this mode
// for the rest of its run. The message dialog and the exception display then
// write to standard error, which the service manager keeps in its journal,
// instead of waiting for a click that never comes.
bool isUnattended();
void setUnattended();

// One line "Hollvan: <text>" on standard error; line ends in the text become
// " / ", so a journal entry stays one line. In the journal the line is filed
// at the severity's priority.
void reportToStderr(const QString &text, Severity severity = Severity::Info);

// One line on standard output in UTF-8, written out at once: under the
// service manager that is the journal, where the event log's lines are told
// as they happen, each at its severity's priority.
void echoToStdout(const QString &line, Severity severity = Severity::Info);
