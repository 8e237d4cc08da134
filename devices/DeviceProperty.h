#pragma once

#include "unitbroker_export.h"

#include <QList>
#include <QString>
#include <QVariant>

// How a property's value was set.
enum DevicePropertyType
{
    DevicePropertyText = 0,
    DevicePropertyVariant = 1 // also the type of an empty node
};

// One node of a device's property tree: a name, a typed value and the child
// nodes, which it owns. Copies are deep.
class UNITBROKER_EXPORT DeviceProperty
{
public:
    DeviceProperty();
    DeviceProperty(const QString& name, const QString& text);
    DeviceProperty(const QString& name, const char* text);
    DeviceProperty(const QString& name, const QVariant& value);
    DeviceProperty(const DeviceProperty& other);
    DeviceProperty& operator=(const DeviceProperty& other);
    virtual ~DeviceProperty();

    const QString& GetName() const { return iName; }
    void SetName(const QString& name) { iName = name; }
    DevicePropertyType GetType() const { return iType; }
    const QVariant& GetValue() const { return iValue; }
    void SetValue(const QString& text);
    void SetValue(DevicePropertyType type, const QVariant& value);
    QString GetString() const;

    const QList<DeviceProperty*>& GetList() const { return iChildren; }
    // Replaces the children; this node takes ownership of the given ones.
    void SetList(const QList<DeviceProperty*>& children);
    DeviceProperty* Clone() const;

    // A copy of the node called name below path ("a/b"; empty parts are
    // skipped), or an empty node when there is none.
    DeviceProperty GetProperty(const QString& path, const QString& name) const;
    // Puts a copy of property below path, in place of a child of the same
    // name or after the others. False (and nothing changes) when the path is missing.
    bool SetProperty(const QString& path, const DeviceProperty& property);

private:
    const QList<DeviceProperty*>* FindChildren(const QString& path) const;
    void CopyChildren(const DeviceProperty& other);
    void DeleteChildren();

    DevicePropertyType iType = DevicePropertyVariant;
    QString iName;
    QVariant iValue;
    QList<DeviceProperty*> iChildren;
};
