#include "SystemControl.h"

#include <QFile>
#include <QProcess>

#include <climits>
#include <unistd.h>

namespace Platform {

namespace {

class SystemControlLinux : public ISystemControl
{
public:
    bool ProgramPath(QString& path) override
    {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        if (length <= 0 || length >= ssize_t(sizeof buffer)) {
            return false;
        }
        path = QFile::decodeName(QByteArray(buffer, int(length)));
        return true;
    }

    bool StartProgram(const QString& program, const QString& workingFolder) override
    {
        return QProcess::startDetached(program, {}, workingFolder);
    }

    bool RestartSystem() override
    {
        return QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("reboot")});
    }

    QChar PathSeparator() const override { return QLatin1Char('/'); }
    QString ProgramSuffix() const override { return QString(); }
};

} // namespace

std::unique_ptr<ISystemControl> CreateSystemControl()
{
    return std::make_unique<SystemControlLinux>();
}

} // namespace Platform
