#include "DeviceProperty.h"

#include "Logger.h"

namespace {

QString NotFoundMessage(const QString& path, const QString& name)
{
    return QStringLiteral("property not found at \"%1\" with name \"%2\"").arg(path, name);
}

DeviceProperty* FindNamed(const QList<DeviceProperty*>& nodes, const QString& name)
{
    for (DeviceProperty* node : nodes) {
        if (node->GetName() == name)
            return node;
    }
    return nullptr;
}

} // namespace

DeviceProperty::DeviceProperty() = default;

DeviceProperty::DeviceProperty(const QString& name, const QString& text)
    : iType(DevicePropertyText), iName(name), iValue(text)
{
}

DeviceProperty::DeviceProperty(const QString& name, const char* text)
    : DeviceProperty(name, QString::fromUtf8(text))
{
}

DeviceProperty::DeviceProperty(const QString& name, const QVariant& value)
    : iType(DevicePropertyVariant), iName(name), iValue(value)
{
}

DeviceProperty::DeviceProperty(const DeviceProperty& other)
    : iType(other.iType), iName(other.iName), iValue(other.iValue)
{
    CopyChildren(other);
}

DeviceProperty& DeviceProperty::operator=(const DeviceProperty& other)
{
    if (this == &other)
        return *this;
    // Copy first: other may be one of our own descendants.
    QList<DeviceProperty*> children;
    for (const DeviceProperty* child : other.iChildren)
        children.append(child->Clone());
    iType = other.iType;
    iName = other.iName;
    iValue = other.iValue;
    DeleteChildren();
    iChildren = children;
    return *this;
}

DeviceProperty::~DeviceProperty()
{
    DeleteChildren();
}

void DeviceProperty::CopyChildren(const DeviceProperty& other)
{
    for (const DeviceProperty* child : other.iChildren)
        iChildren.append(child->Clone());
}

void DeviceProperty::DeleteChildren()
{
    const QList<DeviceProperty*> children = iChildren;
    iChildren.clear();
    qDeleteAll(children);
}

void DeviceProperty::SetValue(const QString& text)
{
    iType = DevicePropertyText;
    iValue = text;
}

void DeviceProperty::SetValue(DevicePropertyType type, const QVariant& value)
{
    iType = type;
    iValue = value;
}

QString DeviceProperty::GetString() const
{
    return iValue.toString();
}

void DeviceProperty::SetList(const QList<DeviceProperty*>& children)
{
    // A node that stays in the list must not be deleted with the old ones.
    for (DeviceProperty* old : iChildren) {
        if (!children.contains(old))
            delete old;
    }
    iChildren.clear();
    for (DeviceProperty* child : children) {
        if (child && child != this && !iChildren.contains(child))
            iChildren.append(child);
    }
}

DeviceProperty* DeviceProperty::Clone() const
{
    return new DeviceProperty(*this);
}

const QList<DeviceProperty*>* DeviceProperty::FindChildren(const QString& path) const
{
    const QList<DeviceProperty*>* level = &iChildren;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        const DeviceProperty* node = FindNamed(*level, part);
        if (!node)
            return nullptr;
        level = &node->iChildren;
    }
    return level;
}

DeviceProperty DeviceProperty::GetProperty(const QString& path, const QString& name) const
{
    const QList<DeviceProperty*>* level = FindChildren(path);
    if (level) {
        if (const DeviceProperty* node = FindNamed(*level, name))
            return *node;
    }
    Logger::LogTrace("DeviceProperty::GetProperty", NotFoundMessage(path, name));
    return DeviceProperty();
}

bool DeviceProperty::SetProperty(const QString& path, const DeviceProperty& property)
{
    auto* level = const_cast<QList<DeviceProperty*>*>(FindChildren(path));
    if (!level) {
        Logger::LogWarning("DeviceProperty::SetProperty", NotFoundMessage(path, property.GetName()));
        return false;
    }
    // Copy before anything is deleted: property may live inside this tree.
    auto* copy = new DeviceProperty(property);
    for (int i = 0; i < level->size(); ++i) {
        if (level->at(i)->GetName() == property.GetName()) {
            DeviceProperty* old = level->at(i);
            (*level)[i] = copy;
            delete old;
            return true;
        }
    }
    level->append(copy);
    return true;
}
