#pragma once

#include <QString>

// The service's messages on standard error, one line each, for journald.
// When standard error is the journal's stream (JOURNAL_STREAM names it),
// each line starts with its syslog priority ("<4>"), which journald keeps as
// the message's priority; in a terminal the lines are plain.
namespace ServiceLog {
void Info(const QString& text);
void Warning(const QString& text);
void Error(const QString& text);
} // namespace ServiceLog
