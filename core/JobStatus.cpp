#include "JobStatus.h"

#include "XmlGuard.h"

#include <QXmlStreamReader>

namespace {

// The state of an entry element, or a null view for any other element.
QStringView EntryState(const QXmlStreamReader& reader, bool& isEntry)
{
    isEntry = true;
    if (reader.name() == QLatin1String("job"))
        return reader.attributes().value(QLatin1String("status"));
    if (reader.name() == QLatin1String("jobprogress"))
        return reader.attributes().value(QLatin1String("state"));
    isEntry = false;
    return QStringView();
}

bool Is(QStringView text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

template <typename Predicate>
bool AnyEntry(const QString& document, Predicate predicate)
{
    if (!XmlGuard::Admit(document))
        return false;
    QXmlStreamReader reader(document);
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (!reader.isStartElement())
            continue;
        bool isEntry = false;
        const QStringView state = EntryState(reader, isEntry);
        if (isEntry && predicate(state))
            return true;
    }
    return false;
}

} // namespace

bool JobStatus::JobInProgress(const QString& document)
{
    return AnyEntry(document, [](QStringView state) {
        return Is(state, "pending") || Is(state, "in-progress") || Is(state, "processing");
    });
}

bool JobStatus::JobError(const QString& document)
{
    return AnyEntry(document, [](QStringView state) { return Is(state, "error"); });
}

bool JobStatus::JobSuccess(const QString& document)
{
    if (!XmlGuard::Admit(document))
        return false;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        bool isEntry = false;
        const QStringView state = EntryState(reader, isEntry);
        if (!isEntry || !Is(state, "success"))
            return false;
    }
    return !reader.hasError();
}
