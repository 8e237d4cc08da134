#pragma once

#include <QObject>
#include <QtPlugin>

// Some other program's plug-in interface.
class IForeignTool
{
public:
    virtual ~IForeignTool() = default;
    virtual int Answer() const = 0;
};
#define IForeignTool_iid "org.example.IForeignTool/1.0"
Q_DECLARE_INTERFACE(IForeignTool, IForeignTool_iid)

// A valid Qt plug-in that is no device-manager producer.
class ForeignPlugin : public QObject, public IForeignTool
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IForeignTool_iid)
    Q_INTERFACES(IForeignTool)

public:
    int Answer() const override { return 42; }
};
