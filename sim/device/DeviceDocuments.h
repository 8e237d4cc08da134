#pragma once

#include "InstallJob.h"

#include <QByteArray>
#include <QString>

// The XML documents that the unit's web service answers with, and the
// readers of the ones it is sent.
class DeviceDocuments
{
public:
    DeviceDocuments(const QString& muid, const QString& namespaceBase, int api, bool rescue);

    // Out of rescue mode, and from now on without a word of it: the
    // "rescue" attribute is left out (a firmware that names it only when on).
    void LeaveRescue()
    {
        iRescue = false;
        iNamesRescue = false;
    }

    // base + "1.0" or "2.0".
    QString Namespace(int major) const;

    QByteArray Hello() const;
    QByteArray Goodbye() const;
    QByteArray TriggerReply() const;
    QByteArray LoginTokenReply(const QString& token) const;
    // The common job-status document ("jobstatus", namespace 1.0).
    QByteArray JobStatus(const SessionReport& report) const;
    // The API 1 progress answer: the common "jobprogress" document.
    QByteArray JobProgress(const SessionReport& report) const;
    // The API 2 "progress" (or, for an update, "progressupdate") document.
    QByteArray Progress(const SessionReport& report, bool statusChanged, bool update) const;

    // A "trigger" document whose deviceid, when given, is this unit's MUID.
    bool IsTriggerFor(const QByteArray& body) const;
    // The user id of an "assocpreconf" document; false when it isn't one.
    static bool ReadAssociation(const QByteArray& body, QString& userId);

private:
    QString iMuid;
    QString iNamespaceBase;
    int iApi = 1;
    bool iRescue = false;
    bool iNamesRescue = true;
};
