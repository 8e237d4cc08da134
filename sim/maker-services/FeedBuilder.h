#pragma once

#include "Scenario.h"

#include <QByteArray>

class QXmlStreamWriter;

// The configuration feed of a scenario: an Atom document with the menu
// entries (each with an icon enclosure), the services (pointing back at the
// simulator unless the scenario says otherwise), the translation, country,
// latest-client and hotfix tables and the traffic notice.
class FeedBuilder
{
public:
    explicit FeedBuilder(const Scenario& scenario);

    QByteArray Build() const;

    // The installer's address, "" without an update in the scenario.
    QString InstallerUrl() const;
    // The size of a menu icon and the file it comes from ("" for the built-in one).
    QString IconFile(const QString& name) const;
    static QByteArray BuiltInIcon();

    // The system the latest-client offer is for unless the scenario names one.
    static QString DefaultOs();
    static QString DefaultArchitecture();

private:
    void WriteEntry(QXmlStreamWriter& writer, const QString& id, const QString& title,
                    const QString& link) const;
    void WriteMenu(QXmlStreamWriter& writer) const;
    void WriteServices(QXmlStreamWriter& writer) const;
    void WriteTranslations(QXmlStreamWriter& writer) const;
    void WriteCountries(QXmlStreamWriter& writer) const;
    void WriteTraffic(QXmlStreamWriter& writer) const;
    void WriteLatestClient(QXmlStreamWriter& writer) const;
    void WriteHotfix(QXmlStreamWriter& writer) const;

    const Scenario& iScenario;
};
