#include "DriverStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Makes folder and its missing parents; 0 or the errno of the failing step.
int MakeFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == '/') {
            const QByteArray part = path.left(i);
            if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST) {
                return errno;
            }
        }
    }
    struct stat info;
    if (::stat(path.constData(), &info) != 0) {
        return errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

QByteArray FileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Copies every file below source into target, keeping the layout.
bool CopyTree(const QString& source, const QString& target)
{
    QDirIterator it(source, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QDir(source).relativeFilePath(file);
        const QString destination = target + QLatin1Char('/') + relative;
        if (!QDir().mkpath(QFileInfo(destination).path()) || !QFile::copy(file, destination)) {
            return false;
        }
    }
    return true;
}

class DriverStoreLinux : public IDriverStore
{
public:
    explicit DriverStoreLinux(const QString& folder) : iFolder(QDir::cleanPath(folder)) {}

    quint32 InstallPackage(const QString& infPath, bool& rebootRequired) override
    {
        rebootRequired = false;
        if (QFile::encodeName(infPath).size() >= PATH_MAX) {
            return DriverResult::FileNameTooLong;
        }
        const QFileInfo inf(infPath);
        if (!inf.isFile()) {
            return DriverResult::FileNotFound;
        }
        const QByteArray source = FileDigest(inf.absoluteFilePath());
        if (source.isEmpty()) {
            return DriverResult::AccessDenied;
        }
        const QString staged = StagedFolder(inf);
        if (FileDigest(staged + QLatin1Char('/') + inf.fileName()) == source) {
            return DriverResult::AlreadyExists;
        }
        if (const int error = MakeFolder(iFolder)) {
            return DriverResultFromErrno(error);
        }
        if (::access(QFile::encodeName(iFolder).constData(), W_OK) != 0) {
            return DriverResultFromErrno(errno);
        }

        // Staged beside the store's entries and renamed into place, so that a
        // package is either wholly there or not at all.
        const QString temporary =
            iFolder + QStringLiteral("/.staging-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QDir().mkpath(temporary) || !CopyTree(inf.absolutePath(), temporary)) {
            QDir(temporary).removeRecursively();
            return DriverResult::CannotMake;
        }
        if (QFileInfo::exists(staged) && !QDir(staged).removeRecursively()) {
            QDir(temporary).removeRecursively();
            return DriverResult::SharingViolation;
        }
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(staged).constData()) != 0) {
            const int error = errno;
            QDir(temporary).removeRecursively();
            return DriverResultFromErrno(error);
        }
        return DriverResult::Success;
    }

    quint32 GetStorePath(const QString& infPath, QString& storePath) override
    {
        const QFileInfo inf(infPath);
        const QString candidate = StagedFolder(inf) + QLatin1Char('/') + inf.fileName();
        if (!QFileInfo(candidate).isFile()) {
            return DriverResult::NotInStore;
        }
        storePath = candidate;
        return DriverResult::Success;
    }

    quint32 UninstallPackage(const QString& storePath, quint32 flags, bool& rebootRequired) override
    {
        Q_UNUSED(flags);
        rebootRequired = false;
        // Only a package folder directly inside the store is ever removed.
        const QFileInfo inf(storePath);
        const QString staged = QDir::cleanPath(inf.absolutePath());
        if (QFileInfo(staged).absolutePath() != iFolder || QFileInfo(staged).fileName().startsWith('.')) {
            return DriverResult::InvalidParameter;
        }
        if (!inf.isFile()) {
            return DriverResult::NotInStore;
        }
        if (::access(QFile::encodeName(iFolder).constData(), W_OK) != 0) {
            return DriverResultFromErrno(errno);
        }
        if (!QDir(staged).removeRecursively()) {
            return DriverResult::AccessDenied;
        }
        return DriverResult::Success;
    }

private:
    QString StagedFolder(const QFileInfo& inf) const
    {
        return iFolder + QLatin1Char('/') + inf.completeBaseName();
    }

    QString iFolder;
};

} // namespace

QString DefaultDriverStoreFolder()
{
    return QStringLiteral("/var/lib/kestrova/driver-store");
}

quint32 DriverResultFromErrno(int error)
{
    switch (error) {
    case 0:
        return DriverResult::Success;
    case ENOENT:
        return DriverResult::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return DriverResult::AccessDenied;
    case ENOMEM:
        return DriverResult::OutOfMemory;
    case EBUSY:
    case ETXTBSY:
        return DriverResult::SharingViolation;
    case EEXIST:
        return DriverResult::AlreadyExists;
    case ENAMETOOLONG:
        return DriverResult::FileNameTooLong;
    case EINVAL:
        return DriverResult::InvalidParameter;
    default:
        return DriverResult::CannotMake;
    }
}

std::unique_ptr<IDriverStore> CreateDriverStore(const QString& storeFolder)
{
    QString folder = storeFolder;
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("KESTROVA_DRIVER_STORE");
    }
    if (folder.isEmpty()) {
        folder = DefaultDriverStoreFolder();
    }
    return std::make_unique<DriverStoreLinux>(QFileInfo(folder).absoluteFilePath());
}

} // namespace Platform
