#include "SystemDescription.h"

#include <QRegularExpression>

namespace Platform {

QString LinuxVersion(const QString& kernelRelease)
{
    // "6.1.0-18-amd64" -> "6.1"
    static const QRegularExpression majorMinor(QStringLiteral("^(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = majorMinor.match(kernelRelease);
    if (!match.hasMatch())
        return kernelRelease;
    return match.captured(1) + QLatin1Char('.') + match.captured(2);
}

QString LinuxArchitecture(const QString& cpuArchitecture)
{
    if (cpuArchitecture == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (cpuArchitecture == QLatin1String("arm64") || cpuArchitecture == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    if (cpuArchitecture == QLatin1String("i386") || cpuArchitecture == QLatin1String("i686"))
        return QStringLiteral("x86");
    return cpuArchitecture;
}

QString WindowsVersion(int major, int minor)
{
    if (major == 4)
        return QStringLiteral("4.0");
    if (major == 5 && minor == 0)
        return QStringLiteral("5.0");
    if (major == 5 && minor == 1)
        return QStringLiteral("5.1");
    if (major == 5 && minor == 2)
        return QStringLiteral("5.2");
    if (major == 6 && minor == 0)
        return QStringLiteral("6.0");
    return QStringLiteral("6.1");
}

QString WindowsArchitecture(bool wow64)
{
    return wow64 ? QStringLiteral("x64") : QStringLiteral("win32");
}

} // namespace Platform
