#pragma once

#include "harborcore_export.h"

#include <QObject>
#include <QString>

// Decides from the maker's update feed whether a newer version of the
// application is offered for this computer, and which installer to fetch.
class HARBORCORE_EXPORT SupporterUpdater : public QObject
{
    Q_OBJECT

public:
    SupporterUpdater(const QString& name, const QString& currentVersion, QObject* parent = nullptr);
    ~SupporterUpdater() override;

    // Recomputes every answer from the feed text.
    void Parse(const QString& feed);

    // Whether candidate is a later dotted version than current; parts that
    // are not numbers count as 0, and more parts of equal value count as later.
    static bool IsLatestVersionNewer(const QString& current, const QString& candidate);

    bool IsUpdateAvailable() const;
    bool IsCriticalUpdate() const;
    bool IsBetaUpdate() const;
    bool IsRegularUpdate() const;
    const QString& GetInstallerURL() const;
    const QString& GetLatestVersion() const;
    const QString& GetCurrentVersion() const;

    void SetBetaUser(bool betaUser);
    void SetIsComplete(bool complete);
    bool IsComplete() const;
    void Stop();

private:
    struct Candidate
    {
        QString version = QStringLiteral("1.0.0.0");
        QString url;
        bool available = false;
    };

    void Offer(Candidate& candidate, const QString& version, const QString& url) const;

    QString iName;
    QString iCurrentVersion;
    QString iInstallerURL;
    QString iLatestVersion;
    bool iCritical = false;
    bool iBeta = false;
    bool iUpdateAvailable = false;
    bool iBetaUser = false;
    bool iComplete = false;
};
