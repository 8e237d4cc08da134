#pragma once

#include <QObject>

// A plug-in that carries nothing but a row of the kind table, which differs
// from the built-in one.
class DashRow : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kestrova.desk.IUnitBrokerProducer/1.0" FILE "DashRow.json")
};
