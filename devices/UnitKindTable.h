#pragma once

#include "UnitKind.h"
#include "unitbroker_export.h"

#include <QList>
#include <QMap>

#include <optional>

// The process-wide table of the kinds of unit, one row per product id. Filled
// on first use by the device factory (DeviceNavFactory::RegisterKinds): the
// program's built-in row for each kind it knows, replaced by the row that the
// kind's manager plug-in carries when the plug-in is installed. Whatever
// differs between kinds is asked here, never by comparing product ids.
class UNITBROKER_EXPORT UnitKindTable
{
public:
    static UnitKindTable& Instance();

    // The row of productId, or null.
    const UnitKind* Find(quint32 productId) const;
    // The row of productId, or what a product without a row counts as
    // (UnitKind::Unknown).
    static UnitKind KindOf(quint32 productId);

    // The kind that detection reports for a unit of the maker on link with
    // the given USB product id: the row that lists the id, else the link's
    // fallback row; null when no row takes it.
    const UnitKind* FindForDetection(UnitKind::Link link, quint16 usbProductId) const;
    // The product id assumed for the last connected unit when the settings
    // name none (the row marked "default"), 0 when no row is.
    quint32 DefaultProductId() const;
    // The first in-dash kind (lowest product id), or null.
    const UnitKind* FirstInDash() const;

    QList<UnitKind> Rows() const { return iRows.values(); }

    // Adds the row, replacing the one of the same product id.
    void Register(const UnitKind& kind);

    // A row put into the table for the life of the object; the table's own
    // row of that product id (or none) is back afterwards. For tests.
    class UNITBROKER_EXPORT Injection
    {
    public:
        explicit Injection(const UnitKind& kind);
        ~Injection();
        Injection(const Injection&) = delete;
        Injection& operator=(const Injection&) = delete;

    private:
        quint32 iProductId;
        std::optional<UnitKind> iPrevious;
    };

private:
    UnitKindTable() = default;

    QMap<quint32, UnitKind> iRows;
};
