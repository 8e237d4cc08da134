#pragma once

#include <QString>

#include <string>

// Device records keep their texts as wide strings, as the device-record
// library hands them over; Qt code reads them through this one conversion.
inline QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}
