#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// GLib's headers use words that Qt takes as keywords.
#undef signals
#include <umockdev.h>
#define signals Q_SIGNALS

// Hand-written device descriptions, as udev shows real ones: a USB device, its
// interface, and below it a disk with a partition or a network interface.
// Adding a device sends its "add" event, as the kernel does.
class MockUdevSystem
{
public:
    MockUdevSystem() : iTestbed(umockdev_testbed_new()) {}
    ~MockUdevSystem() { g_object_unref(iTestbed); }

    QString AddUsbDevice(const char* name, const char* vendor, const char* product, const char* serial)
    {
        const QString device =
            Add("usb", name, nullptr, {"idVendor", vendor, "idProduct", product, "serial", serial},
                {"DEVTYPE", "usb_device"});
        return Add("usb", (QByteArray(name) + ":1.0").constData(), device, {"bInterfaceClass", "08"},
                   {"DEVTYPE", "usb_interface"});
    }

    // extra: more udev properties of the partition, name and value in turn.
    QString AddPartition(const QString& usbInterface, const char* disk, const char* partition,
                         const QList<const char*>& extra = {}, const char* diskSequence = nullptr)
    {
        QList<const char*> diskProperties{"DEVNAME", nullptr, "DEVTYPE", "disk"};
        const QByteArray diskNode = QByteArray("/dev/") + disk;
        diskProperties[1] = diskNode.constData();
        if (diskSequence)
            diskProperties << "DISKSEQ" << diskSequence;
        const QString diskPath = Add("block", disk, usbInterface, {"size", "2048"}, diskProperties);
        const QByteArray node = QByteArray("/dev/") + partition;
        return Add("block", partition, diskPath, {},
                   QList<const char*>{"DEVNAME", node.constData(), "DEVTYPE", "partition", "ID_FS_USAGE",
                                      "filesystem"} +
                       extra);
    }

    QString AddInterface(const QString& parent, const char* name)
    {
        return Add("net", name, parent, {"address", "02:00:00:00:00:01"}, {"INTERFACE", name});
    }

    void Event(const QString& syspath, const char* action)
    {
        umockdev_testbed_uevent(iTestbed, syspath.toUtf8().constData(), action);
    }

    void Remove(const QString& syspath)
    {
        Event(syspath, "remove");
        umockdev_testbed_remove_device(iTestbed, syspath.toUtf8().constData());
    }

private:
    QString Add(const char* subsystem, const char* name, const QString& parent, QList<const char*> attributes,
                QList<const char*> properties)
    {
        QList<QByteArray> keep;
        auto terminated = [&keep](const QList<const char*>& pairs) {
            std::vector<gchar*> list;
            for (const char* text : pairs) {
                keep.append(QByteArray(text));
                list.push_back(keep.last().data());
            }
            list.push_back(nullptr);
            return list;
        };
        std::vector<gchar*> attributeList = terminated(attributes);
        std::vector<gchar*> propertyList = terminated(properties);
        const QByteArray parentPath = parent.toUtf8();
        gchar* path = umockdev_testbed_add_devicev(iTestbed, subsystem, name,
                                                   parent.isEmpty() ? nullptr : parentPath.constData(),
                                                   attributeList.data(), propertyList.data());
        const QString result = QString::fromUtf8(path);
        g_free(path);
        return result;
    }

    UMockdevTestbed* iTestbed;
};
