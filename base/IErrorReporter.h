#pragma once

#include "harborbase_export.h"

#include <QString>

// Receives the errors and exceptions that the logger writes, so that they can
// be passed on (the support manager sends them to the maker's error service).
class HARBORBASE_EXPORT IErrorReporter
{
public:
    virtual ~IErrorReporter();

    // code: the error code as decimal text.
    virtual void ReportError(const QString& code, const QString& message) = 0;
};
