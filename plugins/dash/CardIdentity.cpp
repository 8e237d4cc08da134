#include "CardIdentity.h"

#include "UnitBroker.h"

#include <QRegularExpression>
#include <QSet>

const char* const CardIdentity::kPath = "system/identity.txt";

namespace {

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

std::optional<CardIdentity> CardIdentity::Parse(const QByteArray& text, QString* error)
{
    if (text.size() > kMaxSize) {
        Fail(error, QStringLiteral("the identity file is larger than %1 bytes").arg(kMaxSize));
        return std::nullopt;
    }
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    static const QRegularExpression kRsid(QStringLiteral("^[A-Za-z0-9._-]+$"));
    CardIdentity identity;
    QSet<QString> seen;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QString key = QString::fromLatin1(line.left(equals)).trimmed();
        const QString value = QString::fromUtf8(line.mid(equals + 1)).trimmed();
        if (key != QLatin1String("MUID") && key != QLatin1String("Version") && key != QLatin1String("RSID"))
            continue;
        if (seen.contains(key)) {
            Fail(error, QStringLiteral("%1 is given twice").arg(key));
            return std::nullopt;
        }
        seen.insert(key);
        if (value.size() > kMaxValueLength) {
            Fail(error, QStringLiteral("%1 is too long").arg(key));
            return std::nullopt;
        }
        if (key == QLatin1String("MUID")) {
            identity.muid = value.toUpper();
        } else if (key == QLatin1String("Version")) {
            if (!value.isEmpty() && !kVersion.match(value).hasMatch()) {
                Fail(error, QStringLiteral("Version is not a version: %1").arg(value));
                return std::nullopt;
            }
            identity.version = value;
        } else {
            if (!value.isEmpty() && !kRsid.match(value).hasMatch()) {
                Fail(error,
                     QStringLiteral("RSID holds other characters than letters, digits, '-', '_' and '.'"));
                return std::nullopt;
            }
            identity.rsid = value;
        }
    }
    if (!UnitBroker::IsValidMUID(identity.muid)) {
        Fail(error,
             identity.muid.isEmpty() ? QStringLiteral("no MUID") : QStringLiteral("MUID is not valid"));
        return std::nullopt;
    }
    return identity;
}

QByteArray CardIdentity::ToText() const
{
    QByteArray text = "MUID=" + muid.toUtf8() + '\n';
    if (!version.isEmpty())
        text += "Version=" + version.toUtf8() + '\n';
    if (!rsid.isEmpty())
        text += "RSID=" + rsid.toUtf8() + '\n';
    return text;
}
