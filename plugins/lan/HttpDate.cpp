#include "HttpDate.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool ToNumber(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok && value >= 0;
}

int FullYear(const QString& text, int year, const QDate& today)
{
    if (text.size() != 2)
        return year;
    // Two digits: the year in today's century, or the century before when
    // that lies more than 50 years ahead.
    int full = today.year() - today.year() % 100 + year;
    if (full > today.year() + 50)
        full -= 100;
    return full;
}

} // namespace

int HttpDate::MonthNumber(const QString& name)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name.compare(QLatin1String(kMonths[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 1;
}

QDate HttpDate::Parse(const QString& value, const QDate& today)
{
    static const QRegularExpression kSeparators(QStringLiteral("\\W+"));
    const QStringList parts = value.split(kSeparators, Qt::SkipEmptyParts);
    int day = 0;
    int year = 0;
    QString month;
    QString yearText;
    if (value.contains(QLatin1Char(','))) {
        // weekday, day, month, year, hh, mm, ss, zone
        if (parts.size() < 4)
            return QDate();
        month = parts[2];
        yearText = parts[3];
        if (!ToNumber(parts[1], day) || !ToNumber(yearText, year))
            return QDate();
    } else {
        // weekday, month, day, time, then the year: right after the time
        // when that part begins with a digit, else one later (a zone between).
        // The time counts as its parts: asctime's seconds are one more.
        // Only the time's own colons count: a zone such as "+01:00" has some too.
        static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
        QString time = value;
        for (const QString& word : value.split(kBlanks, Qt::SkipEmptyParts)) {
            if (word.contains(QLatin1Char(':'))) {
                time = word;
                break;
            }
        }
        const int timeParts = qMin<int>(3, time.count(QLatin1Char(':')) + 1);
        const int yearAt = 3 + timeParts;
        if (parts.size() <= yearAt)
            return QDate();
        const bool digitFirst = !parts[yearAt].isEmpty() && parts[yearAt].at(0).isDigit();
        yearText = digitFirst ? parts[yearAt] : parts.value(yearAt + 1);
        month = parts[1];
        if (!ToNumber(parts[2], day) || !ToNumber(yearText, year))
            return QDate();
    }
    return QDate(FullYear(yearText, year, today), MonthNumber(month), day);
}
