#pragma once

#include <QObject>

// A row that names another kind's product id.
class DiskRow : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kestrova.desk.IUnitBrokerProducer/1.0" FILE "DiskRow.json")
};
