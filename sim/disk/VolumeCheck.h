#pragma once

#include <QString>
#include <QStringList>

// After an install: every file that `tar -x` of a maker's package gives (or
// the maker's plain file itself) is in the unit's content folder, byte for
// byte. One line per job: "verified NAME FILES", or "missing NAME PATH",
// "differs NAME PATH", "unreadable NAME REASON".
class VolumeCheck
{
public:
    explicit VolumeCheck(const QString& mountPath);

    // True when the job's files are all there and equal; its line in line.
    bool Check(const QString& makerFile, QString& line) const;

private:
    bool ComparePackage(const QString& package, const QString& name, QString& line) const;
    bool CompareFile(const QString& expected, const QString& relative, const QString& name,
                     QString& line) const;

    QString iContent;
};
