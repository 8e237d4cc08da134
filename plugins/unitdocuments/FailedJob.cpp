#include "FailedJob.h"

#include "DeviceStatusInlineServer.h"
#include "XmlGuard.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace {

constexpr quint32 kFirstFailureCode = 20000;
constexpr int kLongestItem = 100;

} // namespace

QString FailedJob::ItemName(const QString& name, const QString& url)
{
    QString item = name.trimmed();
    if (item.isEmpty())
        item = QUrl(url.trimmed()).fileName();
    // A unit's text: one line of printable characters, of a length a
    // sentence around it can carry.
    QString clean;
    clean.reserve(item.size());
    for (const QChar c : std::as_const(item)) {
        if (c.isPrint())
            clean.append(c);
    }
    if (clean.size() > kLongestItem)
        clean = clean.left(kLongestItem - 1) + QChar(0x2026);
    return clean;
}

FailedJob FailedJob::InJobStatus(const QByteArray& document)
{
    FailedJob failed;
    if (!XmlGuard::Admit(document))
        return failed;
    QXmlStreamReader reader(document);
    quint32 code = 0;
    bool inJob = false;
    QString name;
    QString url;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("job")) {
                inJob = true;
                code = reader.attributes().value(QLatin1String("statuscode")).toUInt();
                name.clear();
                url.clear();
            } else if (inJob && reader.name() == QLatin1String("name")) {
                name = reader.readElementText(QXmlStreamReader::SkipChildElements);
            } else if (inJob && reader.name() == QLatin1String("url")) {
                url = reader.readElementText(QXmlStreamReader::SkipChildElements);
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("job")) {
            inJob = false;
            // The first of the highest code, as the support manager picks the code.
            if (code >= kFirstFailureCode && code > failed.iCode) {
                failed.iCode = code;
                failed.iItem = ItemName(name, url);
            }
        }
    }
    return failed;
}

void FailedJob::Store(const QString& muid) const
{
    if (muid.isEmpty())
        return;
    DeviceStatusInlineServer::GetInstance().SetFailedJob(muid.toUpper(), IsFailure() ? iItem : QString(),
                                                         IsFailure() ? iRoomNeeded : 0);
}
