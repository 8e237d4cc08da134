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
        // weekday, month, day, hh, mm, ss, year
        if (parts.size() < 7)
            return QDate();
        month = parts[1];
        yearText = parts[6];
        if (!ToNumber(parts[2], day) || !ToNumber(yearText, year))
            return QDate();
    }
    return QDate(FullYear(yearText, year, today), MonthNumber(month), day);
}
