#pragma once

#include <QByteArray>
#include <QString>

// The failed job a person is told of: the one whose code the support manager
// shows (the highest of the job status document), its item and, where it
// failed for want of room, the bytes still needed. Every kind of unit
// records it in the device status store under "LastJob", so the status
// display names the item and the reason alike for each of them.
struct FailedJob
{
    quint32 iCode = 0; // 0: no job failed
    QString iItem;
    qint64 iRoomNeeded = 0;

    bool IsFailure() const { return iCode != 0; }

    // The failed job of a job status document, its item read from the job's
    // context (its name, else the last part of its URL's path).
    static FailedJob InJobStatus(const QByteArray& document);
    // What a person reads as the item: the name as given, else the URL's
    // file name; without control characters, and cut short when very long.
    static QString ItemName(const QString& name, const QString& url);

    // Stores it (or that none failed) for the unit of this MUID.
    void Store(const QString& muid) const;
};
