// Reads arbitrary bytes as what a unit on a USB network link sends: the date
// of its replies, its hello, its progress report and a progress update. What is kept of them
// as XML text (the vehicle, a job's context) and the job progress and job
// status documents made of a report must read back as XML, whatever the unit
// sent: the rest of the program parses them.
#include "DeviceDocuments.h"
#include "HelloParser.h"
#include "HttpDate.h"
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"

#include <QXmlStreamReader>

#include <cstdlib>

namespace {

const QString kBase = QStringLiteral("http://www.zorvik.com/ns/device/");

template <typename Text>
void CheckWellFormed(const Text& text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        std::abort();
}

void CheckConverted(const ProgressData& data)
{
    for (const ProgressJob& job : data.iJobs) {
        if (!job.iContext.isEmpty())
            CheckWellFormed(job.iContext);
    }
    const ProtocolAdapter adapter(data);
    CheckWellFormed(adapter.ProgressDocument());
    CheckWellFormed(adapter.JobStatusDocument());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    HttpDate::Parse(QString::fromLatin1(bytes), QDate(2026, 12, 24));

    HelloParser hello;
    if (hello.Parse(bytes, kBase) && !hello.Vehicle().isEmpty())
        CheckWellFormed(hello.Vehicle());
    DeviceDocuments::RescueAttribute(bytes);

    ProgressData report;
    if (ProgressDataParser::Parse(bytes, kBase, report))
        CheckConverted(report);
    ProgressData updated = report;
    if (ProgressDataParser::ParseUpdate(bytes, updated)) {
        CheckConverted(updated);
        ProgressDataParser::MergeJobs(report.iJobs, updated.iJobs);
        CheckConverted(report);
    }
    return 0;
}
