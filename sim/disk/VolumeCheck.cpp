#include "VolumeCheck.h"

#include "Cargobox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

VolumeCheck::VolumeCheck(const QString& mountPath)
    : iContent(QDir::cleanPath(mountPath) + QStringLiteral("/ZORVIK/Content"))
{
}

bool VolumeCheck::CompareFile(const QString& expected, const QString& relative, const QString& name,
                              QString& line) const
{
    QFile want(expected);
    QFile have(iContent + QLatin1Char('/') + relative);
    if (!have.open(QIODevice::ReadOnly)) {
        line = QStringLiteral("missing %1 %2").arg(name, relative);
        return false;
    }
    if (!want.open(QIODevice::ReadOnly) || want.size() != have.size()) {
        line = QStringLiteral("differs %1 %2").arg(name, relative);
        return false;
    }
    while (!want.atEnd()) {
        if (want.read(1 << 20) != have.read(1 << 20)) {
            line = QStringLiteral("differs %1 %2").arg(name, relative);
            return false;
        }
    }
    return true;
}

bool VolumeCheck::ComparePackage(const QString& package, const QString& name, QString& line) const
{
    QTemporaryDir dir;
    Cargobox box(dir.path(), false, true, true);
    if (!box.ParsePackage(package)) {
        line = QStringLiteral("unreadable %1 not a valid package").arg(name);
        return false;
    }
    const QString tar = dir.filePath(QFileInfo(package).completeBaseName() + QStringLiteral(".tar"));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("tar"),
                  {QStringLiteral("-x"), QStringLiteral("-f"), tar, QStringLiteral("-C"), tree});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        line = QStringLiteral("unreadable %1 tar: %2")
                   .arg(name, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    int files = 0;
    QDirIterator it(tree, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(tree);
    while (it.hasNext()) {
        it.next();
        if (!CompareFile(it.filePath(), base.relativeFilePath(it.filePath()), name, line))
            return false;
        ++files;
    }
    line = QStringLiteral("verified %1 %2").arg(name).arg(files);
    return true;
}

bool VolumeCheck::Check(const QString& makerFile, QString& line) const
{
    const QString name = QFileInfo(makerFile).fileName();
    QFile file(makerFile);
    if (!file.open(QIODevice::ReadOnly)) {
        line = QStringLiteral("unreadable %1 %2").arg(name, file.errorString());
        return false;
    }
    const bool package = file.read(8) == "_unprot_";
    file.close();
    if (package)
        return ComparePackage(makerFile, name, line);
    if (!CompareFile(makerFile, name, name, line))
        return false;
    line = QStringLiteral("verified %1 1").arg(name);
    return true;
}
