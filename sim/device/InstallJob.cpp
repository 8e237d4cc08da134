#include "InstallJob.h"

QString InstallJob::StateWord() const
{
    switch (state) {
    case State::Pending:
        return QStringLiteral("pending");
    case State::Started:
        return QStringLiteral("started");
    case State::Finished:
        break;
    }
    return QStringLiteral("finished");
}

QString InstallJob::StatusWord() const
{
    switch (state) {
    case State::Pending:
        return QStringLiteral("pending");
    case State::Started:
        return QStringLiteral("in-progress");
    case State::Finished:
        break;
    }
    return Succeeded() ? QStringLiteral("success") : QStringLiteral("error");
}
