#pragma once

#include <QString>
#include <QtGlobal>

// Brings what was written to an open file onto the disk itself, so that a
// power cut can't take bytes that a record written afterwards counts.
namespace Platform {

// Waits until the data written to the open file (its native handle, a file
// descriptor on POSIX systems) and its length are on the disk. False, with
// the system's reason in error when given, when the disk refused.
bool SyncFileData(qintptr fileHandle, QString* error = nullptr);

// The same for all of the file: its data, its length and its other
// metadata (times, mode), for a copy that must match its source whole.
bool SyncFile(qintptr fileHandle, QString* error = nullptr);

} // namespace Platform
