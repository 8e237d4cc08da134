#pragma once

#include <QString>

// The volume of a storage unit as the maker lays it out: everything of the
// maker's lives in its folder at the top of the volume,
//   ZORVIK/UnitInfo.xml   who the unit is (written by the unit)
//   ZORVIK/Content/       the installed content
//   ZORVIK/Installed.xml  the record of what is installed
//   ZORVIK/Staging/       installs on their way in
// The volume is the unit's: nothing read from it is trusted. Reads are
// bounded, and no path of the maker's folder may be a symbolic link.
class UnitVolume
{
public:
    static const char* const kMakerFolder;
    static const char* const kIdentityFile;
    static const char* const kContentFolder;
    static const char* const kRecordFile;
    static const char* const kStagingFolder;

    // The identity file is small: a larger one is not the unit's.
    static constexpr qint64 kMaxIdentitySize = 16 * 1024;
    static constexpr int kMaxTextLength = 256;

    struct Identity
    {
        QString iMuid;
        QString iName;
        QString iModel;
        QString iSoftwareVersion;
        qint64 iFreeSpace = -1; // what the unit lets content use; -1 when it does not say
    };

    enum class Verdict
    {
        Unit,       // the maker's unit, identity read
        NoIdentity, // no identity file: not the maker's unit
        Malformed,  // an identity file that can't be read as one
        InvalidMuid // a MUID that is not letters and digits
    };

    explicit UnitVolume(const QString& mountPath);

    const QString& MountPath() const { return iMountPath; }
    QString MakerFolder() const;
    QString IdentityPath() const;
    QString ContentFolder() const;
    QString RecordPath() const;
    QString StagingFolder() const;

    // Reads the identity file; why not, in error.
    Verdict ReadIdentity(Identity& identity, QString& error) const;
    // Parses an identity document (exposed for the table tests).
    static Verdict ParseIdentity(const QByteArray& document, Identity& identity, QString& error);

    // True when no component of relative below root (root itself included)
    // is a symbolic link; components that don't exist yet are fine.
    static bool NoLinkOnTheWay(const QString& root, const QString& relative);

private:
    QString iMountPath;
};
