#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Who the card belongs to: a small text file inside the card's image that the
// unit writes, "system/identity.txt", of lines "key=value":
//
//   MUID=0A1B2C3D4E
//   Version=3.2
//   RSID=R7-2210
//
// MUID is letters and digits (stored in upper case), Version digits and dots,
// RSID letters, digits, "-", "_" and "."; other keys and blank lines are
// ignored. The file is untrusted: at most kMaxSize bytes and one value per key.
class CardIdentity
{
public:
    static constexpr qint64 kMaxSize = 4096;
    static constexpr int kMaxValueLength = 64;
    static const char* const kPath;

    QString muid;
    QString version;
    QString rsid;

    // nullopt when the text is too large, a key appears twice, or MUID is missing or invalid.
    static std::optional<CardIdentity> Parse(const QByteArray& text, QString* error = nullptr);
    QByteArray ToText() const;
};
