#include "UnitKind.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// A row is program data, not a peer's, but a broken plug-in must not be able
// to make the table large or the device document odd.
constexpr int kMaximumCategory = 64;
constexpr int kMaximumUsbProductIds = 64;

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// A whole number in [0, maximum] from a JSON value.
bool ReadNumber(const QJsonValue& value, double maximum, quint32& number)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (d < 0 || d > maximum || d != static_cast<double>(static_cast<quint64>(d)))
        return false;
    number = static_cast<quint32>(d);
    return true;
}

} // namespace

UnitKind UnitKind::Unknown(quint32 productId)
{
    UnitKind kind;
    kind.productId = productId;
    kind.findUpdates = true;
    kind.identifiesUnit = true;
    kind.massStorageSetting = true;
    return kind;
}

bool UnitKind::FromJson(const QJsonObject& json, UnitKind& kind, QString* error)
{
    UnitKind row;
    if (!ReadNumber(json.value(QLatin1String("productId")), 0xFFFFFFFFu, row.productId) || row.productId == 0)
        return Fail(error, QStringLiteral("\"productId\" must be a number from 1 to 4294967295"));

    static const QRegularExpression kCategoryWord(QStringLiteral("^[a-z0-9-]+$"));
    const QJsonValue category = json.value(QLatin1String("category"));
    row.category = category.toString();
    if (!category.isString() || row.category.size() > kMaximumCategory ||
        !kCategoryWord.match(row.category).hasMatch())
        return Fail(error,
                    QStringLiteral("\"category\" must be a word of lower-case letters, digits and hyphens"));

    const struct
    {
        const char* key;
        bool UnitKind::*field;
    } flags[] = {
        {"inDash", &UnitKind::inDash},
        {"cachingCompulsory", &UnitKind::cachingCompulsory},
        {"findUpdates", &UnitKind::findUpdates},
        {"prepareDocument", &UnitKind::prepareDocument},
        {"identifiesUnit", &UnitKind::identifiesUnit},
        {"networkLink", &UnitKind::networkLink},
        {"massStorageSetting", &UnitKind::massStorageSetting},
        {"resumeAtStart", &UnitKind::resumeAtStart},
        {"default", &UnitKind::isDefault},
    };
    for (const auto& flag : flags) {
        const QJsonValue value = json.value(QLatin1String(flag.key));
        if (value.isUndefined())
            continue;
        if (!value.isBool())
            return Fail(error, QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(flag.key)));
        row.*flag.field = value.toBool();
    }

    const QJsonValue detect = json.value(QLatin1String("detect"));
    if (!detect.isUndefined()) {
        if (!detect.isObject())
            return Fail(error, QStringLiteral("\"detect\" must be an object"));
        const QJsonObject rule = detect.toObject();
        const QString link = rule.value(QLatin1String("link")).toString();
        if (link == QLatin1String("storage"))
            row.link = Link::Storage;
        else if (link == QLatin1String("network"))
            row.link = Link::Network;
        else
            return Fail(error, QStringLiteral("\"detect\".\"link\" must be \"storage\" or \"network\""));

        const QJsonValue ids = rule.value(QLatin1String("usbProductIds"));
        if (!ids.isUndefined()) {
            const QJsonArray list = ids.toArray();
            if (!ids.isArray() || list.size() > kMaximumUsbProductIds)
                return Fail(
                    error, QStringLiteral("\"detect\".\"usbProductIds\" must be a list of at most %1 numbers")
                               .arg(kMaximumUsbProductIds));
            for (const QJsonValue& id : list) {
                quint32 number = 0;
                if (!ReadNumber(id, 0xFFFF, number))
                    return Fail(error, QStringLiteral(
                                           "\"detect\".\"usbProductIds\" holds a number outside 0 to 65535"));
                row.usbProductIds.append(static_cast<quint16>(number));
            }
        }
        const QJsonValue fallback = rule.value(QLatin1String("fallback"));
        if (!fallback.isUndefined() && !fallback.isBool())
            return Fail(error, QStringLiteral("\"detect\".\"fallback\" must be true or false"));
        row.fallback = fallback.toBool();
        row.detected = true;
    }
    kind = row;
    return true;
}

bool UnitKind::operator==(const UnitKind& other) const
{
    return productId == other.productId && category == other.category && inDash == other.inDash &&
           cachingCompulsory == other.cachingCompulsory && findUpdates == other.findUpdates &&
           prepareDocument == other.prepareDocument && identifiesUnit == other.identifiesUnit &&
           networkLink == other.networkLink && massStorageSetting == other.massStorageSetting &&
           resumeAtStart == other.resumeAtStart && isDefault == other.isDefault &&
           detected == other.detected && link == other.link && usbProductIds == other.usbProductIds &&
           fallback == other.fallback;
}
