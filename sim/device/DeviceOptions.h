#pragma once

#include "HttpMessage.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

class QCoreApplication;

// What the command line makes of the simulated unit.
struct DeviceOptions
{
    QHostAddress bind = QHostAddress::LocalHost;
    quint16 relayPort = 0;
    quint16 webPort = 0;
    QString muid = QStringLiteral("SIMUNIT0001");
    int api = 2;
    QString namespaceBase = QStringLiteral("http://www.zorvik.com/ns/device/");
    bool rescue = false;
    QUrl jobService;
    QUrl rescueUrl;
    QString failJob;
    quint32 failCode = 20001;
    int installMs = 2000;
    bool reinstall = false;
    // Content files: ask with HEAD first, drop the GET after this many body
    // bytes and resume with a range (0: plain GET).
    qint64 breakAfter = 0;
    HttpDateForm dateForm = HttpDateForm::Rfc1123;
    bool silent = false;
    bool noRelay = false;

    // False with a message when the command line can't be used.
    bool Parse(const QStringList& arguments, QString& error);
};
