#include "SupporterUpdater.h"

#include "Logger.h"
#include "SystemConfig.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace {

const char* const kParseTag = "SupporterUpdater::Parse";

QString Bool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

SupporterUpdater::SupporterUpdater(const QString& name, const QString& currentVersion, QObject* parent)
    : QObject(parent), iName(name), iCurrentVersion(currentVersion), iLatestVersion(currentVersion)
{
}

SupporterUpdater::~SupporterUpdater() = default;

bool SupporterUpdater::IsLatestVersionNewer(const QString& current, const QString& candidate)
{
    if (current == candidate)
        return false;
    const QStringList currentParts = current.split(QLatin1Char('.'));
    const QStringList candidateParts = candidate.split(QLatin1Char('.'));
    const qsizetype n = qMin(currentParts.size(), candidateParts.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int a = currentParts.at(i).toInt(); // not a number: 0
        const int b = candidateParts.at(i).toInt();
        if (a != b)
            return a < b;
    }
    return n < candidateParts.size();
}

void SupporterUpdater::Offer(Candidate& candidate, const QString& version, const QString& url) const
{
    if (!IsLatestVersionNewer(candidate.version, version))
        return;
    candidate.version = version;
    candidate.url = url;
    candidate.available = IsLatestVersionNewer(iCurrentVersion, version);
}

void SupporterUpdater::Parse(const QString& feed)
{
    iCritical = false;
    iBeta = false;
    iUpdateAvailable = false;
    iComplete = false;
    iLatestVersion = iCurrentVersion;
    iInstallerURL.clear();

    QString osName, osVersion, architecture;
    SystemConfig::GetSystemInfo(osName, osVersion, architecture);
    Logger::LogInformation(kParseTag, QStringLiteral("OS Name:%1, OS Version:%2, Details:%3\nContent:%4")
                                          .arg(osName, osVersion, architecture, feed));
    const QString macRelease =
        osVersion == QLatin1String("10.5") ? QStringLiteral("10.5") : QStringLiteral("10.6");

    Candidate regular, critical, beta;
    QXmlStreamReader reader(feed);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError()) {
            Logger::LogWarning(kParseTag, QStringLiteral("Error:%1").arg(reader.errorString()));
            return;
        }
        if (!reader.isStartElement() || reader.name() != QLatin1String("update"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString os = attributes.value(QLatin1String("os")).toString();
        if (os != osName || attributes.value(QLatin1String("detail")) != architecture)
            continue;
        if (os == QLatin1String("MacOSX") && attributes.hasAttribute(QLatin1String("deployment")) &&
            attributes.value(QLatin1String("deployment")) != macRelease)
            continue;
        const QString version = attributes.value(QLatin1String("version")).toString();
        const QString url = attributes.value(QLatin1String("url")).toString();
        if (attributes.value(QLatin1String("critical")) == QLatin1String("true"))
            Offer(critical, version, url);
        else if (attributes.value(QLatin1String("beta")) != QLatin1String("true"))
            Offer(regular, version, url);
        else if (iBetaUser)
            Offer(beta, version, url);
    }

    Logger::LogInformation(kParseTag,
                           QStringLiteral("Update Results:\nCurrent Version: %1\nRegular Update Version: %2\n"
                                          "Critical Update Version: %3\nBeta Update Version: %4\n"
                                          "Regular Update Available: %5\nCritical Update Available: %6\n"
                                          "Beta Update Available: %7\nUpdate Update URL: %8\n"
                                          "Critical Update URL: %9\nBeta Update URL: %10")
                               .arg(iCurrentVersion, regular.version, critical.version, beta.version,
                                    Bool(regular.available), Bool(critical.available), Bool(beta.available),
                                    regular.url, critical.url)
                               .arg(beta.url));

    const Candidate* chosen = nullptr;
    if (critical.available) {
        chosen = &critical;
        iCritical = true;
    } else if (beta.available && regular.available) {
        if (IsLatestVersionNewer(regular.version, beta.version)) {
            chosen = &beta;
            iBeta = true;
        } else {
            chosen = &regular;
        }
    } else if (beta.available) {
        chosen = &beta;
        iBeta = true;
    } else if (regular.available) {
        chosen = &regular;
    }
    if (chosen) {
        iUpdateAvailable = true;
        iLatestVersion = chosen->version;
        iInstallerURL = chosen->url;
    }
}

bool SupporterUpdater::IsUpdateAvailable() const
{
    return iUpdateAvailable;
}

bool SupporterUpdater::IsCriticalUpdate() const
{
    return iUpdateAvailable && iCritical;
}

bool SupporterUpdater::IsBetaUpdate() const
{
    return iUpdateAvailable && iBeta && !iCritical;
}

bool SupporterUpdater::IsRegularUpdate() const
{
    return iUpdateAvailable && !iBeta && !iCritical;
}

const QString& SupporterUpdater::GetInstallerURL() const
{
    return iInstallerURL;
}

const QString& SupporterUpdater::GetLatestVersion() const
{
    return iUpdateAvailable ? iLatestVersion : iCurrentVersion;
}

const QString& SupporterUpdater::GetCurrentVersion() const
{
    return iCurrentVersion;
}

void SupporterUpdater::SetBetaUser(bool betaUser)
{
    iBetaUser = betaUser;
}

void SupporterUpdater::SetIsComplete(bool complete)
{
    iComplete = complete;
}

bool SupporterUpdater::IsComplete() const
{
    return iComplete;
}

void SupporterUpdater::Stop() {}
