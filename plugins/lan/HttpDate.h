#pragma once

#include <QDate>
#include <QString>

// The day of an HTTP date header value, in any of the three forms that HTTP
// allows:
//   "Thu, 24 Dec 2026 01:00:42 GMT"       (the preferred form)
//   "Thursday, 24-Dec-26 01:00:42 GMT"    (obsolete, two-digit year)
//   "Thu Dec 24 01:00:42 2026"            (obsolete, C asctime)
class HttpDate
{
public:
    // An invalid date when the value is none of these forms. today anchors
    // the century of a two-digit year: a year more than 50 years ahead of it
    // is taken from the century before.
    static QDate Parse(const QString& value, const QDate& today = QDate::currentDate());
    // 1 to 12 for "Jan" to "Dec" in any letter case; 1 for any other text.
    static int MonthNumber(const QString& name);
};
