#pragma once

#include <QObject>

// A row that does not parse.
class LanRow : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kestrova.desk.IUnitBrokerProducer/1.0" FILE "LanRow.json")
};
