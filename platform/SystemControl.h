#pragma once

#include <QChar>
#include <QString>

#include <memory>

namespace Platform {

// The few process and power services that the driver tools use.
class ISystemControl
{
public:
    virtual ~ISystemControl() = default;

    // The full path of the running program; false when it cannot be read.
    virtual bool ProgramPath(QString& path) = 0;
    // Starts program without waiting for it.
    virtual bool StartProgram(const QString& program, const QString& workingFolder) = 0;
    // Restarts the computer at once (planned, for a software reconfiguration).
    virtual bool RestartSystem() = 0;
    virtual QChar PathSeparator() const = 0;
    // What program file names end with (".EXE", or nothing).
    virtual QString ProgramSuffix() const = 0;
};

std::unique_ptr<ISystemControl> CreateSystemControl();

} // namespace Platform
