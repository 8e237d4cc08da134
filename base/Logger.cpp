#include "Logger.h"

#include "IErrorReporter.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

namespace {

QMutex sCreationMutex;
constexpr int kLockTimeoutMs = 1000;

} // namespace

std::atomic<Logger*> Logger::iInstance{nullptr};

IErrorReporter::~IErrorReporter() = default;

Logger::Logger() = default;

Logger::~Logger() = default;

Logger& Logger::GetInstance()
{
    Logger* instance = iInstance.load(std::memory_order_acquire);
    if (instance)
        return *instance;

    QMutexLocker locker(&sCreationMutex);
    instance = iInstance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new Logger;
        iInstance.store(instance, std::memory_order_release);
    }
    return *instance;
}

void Logger::Cleanup()
{
    QMutexLocker locker(&sCreationMutex);
    delete iInstance.exchange(nullptr);
}

void Logger::SetLevel(int level)
{
    iLevel.store(level, std::memory_order_relaxed);
}

int Logger::GetLevel() const
{
    return iLevel.load(std::memory_order_relaxed);
}

void Logger::SetLoggerFileName(const QString& path)
{
    Logger& logger = GetInstance();
    QMutexLocker locker(&logger.iMutex);
    if (logger.iFileName.isEmpty())
        logger.iFileName = path;
}

QString Logger::LoggerFileName()
{
    Logger& logger = GetInstance();
    QMutexLocker locker(&logger.iMutex);
    return logger.iFileName;
}

void Logger::SetErrorReporter(IErrorReporter* reporter)
{
    Logger& logger = GetInstance();
    QMutexLocker locker(&logger.iMutex);
    logger.iErrorReporter = reporter;
}

void Logger::LogInformation(const char* tag, const QString& message)
{
    Logger& logger = GetInstance();
    if (logger.Enabled(Information))
        logger.DoLog(kInformationCode, tag, "Information", message);
}

void Logger::LogTrace(const char* tag, const QString& message)
{
    Logger& logger = GetInstance();
    if (logger.Enabled(Trace))
        logger.DoLog(kTraceCode, tag, "Trace", message);
}

void Logger::LogWarning(const char* tag, const QString& message)
{
    Logger& logger = GetInstance();
    if (logger.Enabled(Warning))
        logger.DoLog(kWarningCode, tag, "Warning", message);
}

void Logger::LogError(quint32 code, const char* tag, const QString& message)
{
    GetInstance().Log(Error, code, tag, message);
}

void Logger::LogException(quint32 code, const char* tag, const QString& message)
{
    GetInstance().Log(Exception, code, tag, message);
}

void Logger::LogUnknownException(quint32 code, const char* tag)
{
    LogException(code, tag, QStringLiteral("Unknown exception has been caught."));
}

bool Logger::Enabled(LogValues value) const
{
    return (GetLevel() & value) == value;
}

void Logger::Log(LogValues value, quint32 code, const char* tag, const QString& message)
{
    if (!Enabled(value))
        return;

    switch (value) {
    case Information:
        DoLog(code, tag, "Information", message);
        break;
    case Warning:
        DoLog(code, tag, "Warning", message);
        break;
    case Trace:
        DoLog(code, tag, "Trace", message);
        break;
    case Error:
        DoLog(code, tag, "Error", message);
        Report(code, message);
        break;
    case Exception:
        DoLog(code, tag, "Exception", message);
        Report(code, message);
        break;
    }
}

void Logger::Report(quint32 code, const QString& message)
{
    IErrorReporter* reporter = nullptr;
    {
        QMutexLocker locker(&iMutex);
        reporter = iErrorReporter;
    }
    // Called outside the lock: the reporter may log in turn.
    if (reporter)
        reporter->ReportError(QString::number(code), message);
}

void Logger::DoLog(quint32 code, const char* tag, const char* levelName, const QString& message)
{
    if (!iMutex.tryLock(kLockTimeoutMs))
        return;

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // The message goes in last so that percent signs in it stay as they are.
    QString body = QStringLiteral("|%1|%2|%3|")
                       .arg(QString::number(code), QLatin1String(levelName), QLatin1String(tag ? tag : ""));
    if (message.size() > kMaxMessageChars)
        body += message.left(kMaxMessageChars) +
                QStringLiteral("... (%1 more characters)").arg(message.size() - kMaxMessageChars);
    else
        body += message;
    body.remove(QLatin1Char('\r'));
    body.remove(QLatin1Char('\n'));

    if (!iFileName.isEmpty()) {
        QByteArray line = stamp.toUtf8();
        line += body.toUtf8();
        line += '\n';
        QFile file(iFileName);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            if (file.size() > 0 && file.size() + line.size() > kMaxFileBytes) {
                file.close();
                const QString previous = iFileName + QStringLiteral(".1");
                QFile::remove(previous);
                QFile::rename(iFileName, previous);
                file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
            }
            if (file.isOpen())
                file.write(line);
        }
    }

    iMutex.unlock();
}
