#include "EventLog.h"

#include <QTextStream>

namespace EventLog {

void Print(const QString& line)
{
    static QTextStream out(stdout);
    out << line << Qt::endl;
}

} // namespace EventLog
