#pragma once

#include "DeviceNav.h"
#include "FlashChannel.h"
#include "FlashTestServer.h"
#include "Logger.h"
#include "SingletonHook.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// What every browser-link test process needs: one singleton hook, as the
// program installs it, and a log with every kind of line in a folder of its own.
class BrowserLinkTestProcess
{
public:
    BrowserLinkTestProcess()
    {
        HookedSingleton::InstallHook(&iHook);
        Logger::SetLoggerFileName(LogPath());
        Logger::GetInstance().SetLevel(Logger::Information | Logger::Error | Logger::Warning | Logger::Trace);
    }
    ~BrowserLinkTestProcess() { HookedSingleton::UninstallHook(); }

    QString LogPath() const { return iDir.filePath(QStringLiteral("Log.txt")); }

private:
    QTemporaryDir iDir;
    SingletonHook iHook;
};

// Records every signal an object emits as "name" or "name:arg,arg", so that a
// test can state all that must (and by omission all that must not) happen.
class SignalRecorder
{
public:
    explicit SignalRecorder(QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                iSpies.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }

    // Sorted: spies of different signals do not know each other's order.
    QStringList Emitted() const
    {
        QStringList emitted;
        for (const auto& spy : iSpies) {
            for (const QList<QVariant>& call : *spy) {
                QStringList arguments;
                for (const QVariant& argument : call)
                    arguments << argument.toString();
                QString name = QString::fromLatin1(spy->signal());
                name.truncate(name.indexOf(QLatin1Char('(')));
                emitted << (arguments.isEmpty() ? name
                                                : name + QLatin1Char(':') + arguments.join(QLatin1Char(',')));
            }
        }
        emitted.sort();
        return emitted;
    }

    QList<QVariant> Arguments(const char* name) const
    {
        for (const auto& spy : iSpies) {
            if (spy->signal().startsWith(QByteArray(name) + '(') && !spy->isEmpty())
                return spy->first();
        }
        return {};
    }

    void Clear()
    {
        for (const auto& spy : iSpies)
            spy->clear();
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> iSpies;
};

// A device record as detection reports it, in the given state.
inline DeviceNav Device(const std::wstring& muid, DeviceState state, quint32 productId = 0x5A56)
{
    DeviceNav device(muid, L"USB1", 0x1234, productId);
    device.SetState(state);
    return device;
}

// Reports as the support manager hands them to the link.
inline const QByteArray kJobStatus =
    "<?xml version=\"1.0\"?><jobstatus muid=\"A1\"><job id=\"1\"/></jobstatus>";
inline const QByteArray kJobProgress = "<?xml version=\"1.0\"?><jobprogress muid=\"A1\" percent=\"40\"/>";

// Lets the channel listen on any free loopback port; false when it does not.
inline bool StartChannel(FlashChannel& channel, bool accept = true)
{
    QSignalSpy done(&channel, &FlashChannel::testDone);
    channel.Listen(0);
    if (!done.wait(5000))
        return false;
    if (accept)
        channel.AcceptConnections();
    return channel.IsListening() && channel.ProtocolPort() != 0;
}

inline QStringList FrameNames(const QList<FlashMessage>& messages)
{
    QStringList names;
    for (const FlashMessage& message : messages)
        names << message.GetMessageType() + QLatin1Char(':') + QString::number(message.GetID());
    return names;
}

// The frames of one type a client received, in order.
inline QList<FlashMessage> FramesOf(FlashTestClient& client, const char* type)
{
    QList<FlashMessage> frames;
    for (const FlashMessage& message : client.Frames()) {
        if (message.GetMessageType() == QLatin1String(type))
            frames << message;
    }
    return frames;
}
