#pragma once

#include "unitbroker_export.h"

#include <QList>
#include <QString>

class QJsonObject;

// What one kind of unit does differently from the others: one row of the
// per-kind table (UnitKindTable). The support manager, the dialogs and
// detection ask these fields instead of comparing product ids. A row is
// written as JSON (see docs/architecture.md, "Kinds of unit"); a manager
// plug-in carries its row as its plug-in metadata.
struct UNITBROKER_EXPORT UnitKind
{
    enum class Link
    {
        Storage, // a USB drive: a partition of the unit's disk, once mounted
        Network  // a network interface of a unit on a USB network link
    };

    quint32 productId = 0;
    // The "category" word of the device document the browser page gets.
    QString category;
    // An in-dash unit: the card texts of the tray, the menu's content link,
    // the last connected unit's RSID, the in-device web service.
    bool inDash = false;
    // Its content always goes through the download cache.
    bool cachingCompulsory = false;
    // The main dialog may offer "Find Updates" for it.
    bool findUpdates = false;
    // The job list is peeked with the prepare document (prepare=true, its
    // ETag, ProcessedPrepareXML).
    bool prepareDocument = false;
    // Its record arrives without a MUID: the manager reads it from the unit.
    bool identifiesUnit = false;
    // Reached over a USB network link: it has an address, and it is told
    // goodbye before the program restarts.
    bool networkLink = false;
    // Taken up only while [Environment] MassStorage is true.
    bool massStorageSetting = false;
    // At start-up the last connected unit of this kind is taken up again
    // from its stored MUID, before detection has seen it.
    bool resumeAtStart = false;
    // The kind assumed for the last connected unit when the settings name none.
    bool isDefault = false;

    // How detection recognises the kind: a unit of the maker on this link
    // whose USB product id is listed, or any other one on the link when
    // fallback is set.
    bool detected = false;
    Link link = Link::Storage;
    QList<quint16> usbProductIds;
    bool fallback = false;

    // What a product without a row counts as: no category, not in-dash,
    // identified by its manager, taken up only with [Environment] MassStorage.
    static UnitKind Unknown(quint32 productId);

    // The row in json, or false with the reason in error. Keys left out read
    // as false; "productId" and "category" must be there.
    static bool FromJson(const QJsonObject& json, UnitKind& kind, QString* error = nullptr);

    bool operator==(const UnitKind& other) const;
    bool operator!=(const UnitKind& other) const { return !(*this == other); }
};
