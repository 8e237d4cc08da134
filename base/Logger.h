#pragma once

#include "harborbase_export.h"

#include <QRecursiveMutex>
#include <QString>

#include <atomic>

class IErrorReporter;

// The one text log of the process. Every module writes through the static
// operations with a tag naming the writer ("Class::Method"); a bit mask decides
// which kinds of line reach the file. One line per call:
//   yyyy-MM-dd hh:mm:ss.zzz|code|level|tag|message
class HARBORBASE_EXPORT Logger
{
public:
    enum LogValues
    {
        Information = 1,
        Error = 2,
        Warning = 4,
        Trace = 8,
        Exception = 16
    };

    static constexpr int kDefaultLevel = Error | Exception;
    static constexpr quint32 kInformationCode = 10;
    static constexpr quint32 kTraceCode = 20;
    static constexpr quint32 kWarningCode = 30;
    // What peers can make the program log (a server's answer, a unit's
    // requests) must not fill the disk: a line keeps at most this much of its
    // message...
    static constexpr int kMaxMessageChars = 64 * 1024;
    // ...and a log grown past this size is moved to "NAME.1" (replacing the
    // one before it) and begun anew under its own name.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    virtual ~Logger();

    static Logger& GetInstance();
    static void Cleanup();

    void SetLevel(int level);
    int GetLevel() const;

    // Only the first call with a path takes effect; the log never moves.
    static void SetLoggerFileName(const QString& path);
    static QString LoggerFileName();
    static void SetErrorReporter(IErrorReporter* reporter);

    static void LogInformation(const char* tag, const QString& message);
    static void LogTrace(const char* tag, const QString& message);
    static void LogWarning(const char* tag, const QString& message);
    static void LogError(quint32 code, const char* tag, const QString& message);
    static void LogException(quint32 code, const char* tag, const QString& message);
    static void LogUnknownException(quint32 code, const char* tag);

private:
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void Log(LogValues value, quint32 code, const char* tag, const QString& message);
    void DoLog(quint32 code, const char* tag, const char* levelName, const QString& message);
    void Report(quint32 code, const QString& message);
    bool Enabled(LogValues value) const;

    std::atomic<int> iLevel{kDefaultLevel};
    QString iFileName;
    QRecursiveMutex iMutex;
    IErrorReporter* iErrorReporter = nullptr;

    static std::atomic<Logger*> iInstance;
};
