#pragma once

#include <QString>

// The simulator's one output: a line per event on standard output, flushed at
// once, so that a person or a test can follow the unit. The first word names
// the event.
namespace EventLog {

void Print(const QString& line);

} // namespace EventLog
