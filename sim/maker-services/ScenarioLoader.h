#pragma once

#include "Scenario.h"

#include <QJsonValue>

// Reads the scenario file (JSON) and writes the content files it asks for.
// Without a file the scenario is empty: the services answer with their
// defaults and the root folder alone is served.
class ScenarioLoader
{
public:
    ScenarioLoader(const QString& file, const QString& base);

    bool Load(Scenario& scenario, QString* error) const;
    // The same for a JSON text that came in a control request.
    static bool ParseObject(const QByteArray& json, const QString& base, QJsonObject& object, QString* error);

    // Writes every job file and the installer that the scenario gives a size
    // for and that does not exist yet, in the root folder.
    static bool Prepare(const Scenario& scenario, const QString& root, QString* error);
    // The content folder: the scenario's "root", else its folder.
    static QString RootOf(const Scenario& scenario);

    static QJsonValue Substitute(const QJsonValue& value, const QString& base);

private:
    QString iFile;
    QString iBase;
};
