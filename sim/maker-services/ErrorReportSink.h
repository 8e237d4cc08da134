#pragma once

#include <QByteArray>
#include <QString>

// The maker's error-report service: keeps every report it receives, as
// "report-N.xml" in a folder (when it has one), and logs
// "error-report N ID" with the text of the report's id element.
class ErrorReportSink
{
public:
    void SetFolder(const QString& folder) { iFolder = folder; }
    // Returns the report's number.
    int Record(const QByteArray& body);
    int Count() const { return iCount; }

private:
    QString iFolder;
    int iCount = 0;
};
