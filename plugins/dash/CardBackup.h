#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The copy of a card's image on the PC that an install goes through, kept in
// the user data folder as "CardBackups/<MUID>/card.img" with a small record
// "backup.ini" beside it (the card's MUID, the image's file name, when the copy
// was made, how far the install came, the digest of the copy). A record that is
// not "done" after a cut tells the next arrival that the backup can be written
// back.
class CardBackup
{
public:
    enum class Stage
    {
        Prepared,   // copied from the card and verified
        Installing, // the install writes into the backup
        Restoring,  // the backup is being written back to the card
    };

    // Room kept free on the PC beyond the copy itself.
    static constexpr qint64 kSpareBytes = 64 * 1024 * 1024;

    QString muid;
    QString imageName; // the image's file name on the card ("ZORVIK.000", "loopback.ex3", ...)
    QDateTime created; // UTC
    Stage stage = Stage::Prepared;
    QByteArray digest;     // SHA-256 of the copy, hex, after the last change
    qint64 imageSize = -1; // the card's image file, in bytes
    QByteArray uuid;       // the file system's UUID in the image when it was copied (hex)

    // What a card that came in shows of itself, to be matched with a backup.
    struct Card
    {
        QString imageName;
        qint64 imageSize = -1;
        QString muid;    // read from the card's identity file; empty when it could not be read
        QByteArray uuid; // CardImage::ReadUuid of the card's image
        bool damaged = false;
    };
    // Whether this backup is that card's own: the same image name and size,
    // and the same MUID read from the card, or, for a card too damaged to
    // read, the same file-system UUID. A readable card without an identity
    // is nobody's.
    bool BelongsTo(const Card& card) const;
    // The newest unfinished backup that belongs to card, whichever unit came
    // in before it; at most kMaxBackups records are looked at.
    static std::optional<CardBackup> FindFor(const QString& userDataPath, const Card& card);
    static constexpr int kMaxBackups = 64;

    static QString Folder(const QString& userDataPath, const QString& muid);
    // Makes the backup's folder, readable by the user only (and
    // "CardBackups" above it): a backup holds the card whole, its personal/
    // folder too, and a home folder may be open to every local user.
    static bool MakeFolder(const QString& userDataPath, const QString& muid);
    static QString ImagePath(const QString& userDataPath, const QString& muid);
    // The record of an unfinished backup for muid; nullopt when there is none
    // (or it is damaged, or its image is missing).
    static std::optional<CardBackup> Find(const QString& userDataPath, const QString& muid);
    bool Save(const QString& userDataPath) const;
    static void Remove(const QString& userDataPath, const QString& muid);

    // Whether a copy of imageSize bytes fits into freeBytes with room to spare
    // (freeBytes -1: the volume could not be read, so no).
    static bool HasRoomForBackup(qint64 imageSize, qint64 freeBytes);

    // When the backup was made, as it recorded it (ISO 8601, local time, to
    // the second): what the restore question shows in the desktop's words.
    QString DateText() const;

    static const char* StageName(Stage stage);

    // Copies a file in pieces, reporting the fraction done (0..1) and asking
    // whether to stop; the target is flushed to disk. Returns the SHA-256 of what
    // was copied, read back from the target, or nullopt (error text in *error)
    // when a read or write failed, the copy was stopped, or the read-back digest
    // differs from what was read.
    static std::optional<QByteArray> CopyVerified(const QString& source, const QString& target,
                                                  const std::function<bool(double)>& progress,
                                                  QString* error);
    // SHA-256 of a whole file, hex; nullopt when it cannot be read or stop() says so.
    static std::optional<QByteArray> Digest(const QString& path, const std::function<bool()>& stop);
};
