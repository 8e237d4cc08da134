#include "ScenarioLoader.h"

#include "ContentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

ScenarioLoader::ScenarioLoader(const QString& file, const QString& base) : iFile(file), iBase(base) {}

QJsonValue ScenarioLoader::Substitute(const QJsonValue& value, const QString& base)
{
    if (value.isString())
        return value.toString().replace(QLatin1String("@BASE@"), base);
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& element : value.toArray())
            array.append(Substitute(element, base));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject given = value.toObject();
        for (auto it = given.begin(); it != given.end(); ++it)
            object.insert(it.key(), Substitute(it.value(), base));
        return object;
    }
    return value;
}

bool ScenarioLoader::ParseObject(const QByteArray& json, const QString& base, QJsonObject& object,
                                 QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error) {
            *error =
                parseError.error != QJsonParseError::NoError
                    ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
                    : QStringLiteral("not a JSON object");
        }
        return false;
    }
    object = Substitute(document.object(), base).toObject();
    return true;
}

bool ScenarioLoader::Load(Scenario& scenario, QString* error) const
{
    if (iFile.isEmpty()) {
        scenario = Scenario(QJsonObject(), QDir::currentPath(), iBase);
        return true;
    }
    QFile file(iFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(iFile, file.errorString());
        return false;
    }
    QJsonObject object;
    if (!ParseObject(file.readAll(), iBase, object, error))
        return false;
    scenario = Scenario(object, QFileInfo(iFile).absolutePath(), iBase);
    return true;
}

QString ScenarioLoader::RootOf(const Scenario& scenario)
{
    const QString root = scenario.Data().value(QLatin1String("root")).toString();
    return root.isEmpty() ? scenario.Path(QStringLiteral(".")) : scenario.Path(root);
}

bool ScenarioLoader::Prepare(const Scenario& scenario, const QString& root, QString* error)
{
    QList<QJsonObject> files;
    const QJsonObject devices = scenario.Section(QStringLiteral("devices"));
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        for (const QJsonValue& job : it.value().toObject().value(QLatin1String("jobs")).toArray())
            files.append(job.toObject());
    }
    files.append(scenario.Section(QStringLiteral("update")));

    const QDir folder(root);
    for (const QJsonObject& entry : files) {
        const QString name = entry.value(QLatin1String("file")).toString();
        if (name.isEmpty() || !entry.contains(QLatin1String("size")))
            continue;
        const QString path = QDir::cleanPath(folder.absoluteFilePath(name));
        if (!ContentFiles::Generate(path, qint64(entry.value(QLatin1String("size")).toDouble()))) {
            if (error)
                *error = QStringLiteral("can't write %1").arg(path);
            return false;
        }
    }
    return true;
}
