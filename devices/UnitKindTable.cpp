#include "UnitKindTable.h"

#include "DeviceNavFactory.h"

UnitKindTable& UnitKindTable::Instance()
{
    static UnitKindTable* table = [] {
        auto* made = new UnitKindTable;
        DeviceNavFactory::RegisterKinds(*made);
        return made;
    }();
    return *table;
}

const UnitKind* UnitKindTable::Find(quint32 productId) const
{
    const auto found = iRows.constFind(productId);
    return found == iRows.cend() ? nullptr : &found.value();
}

UnitKind UnitKindTable::KindOf(quint32 productId)
{
    const UnitKind* kind = Instance().Find(productId);
    return kind ? *kind : UnitKind::Unknown(productId);
}

const UnitKind* UnitKindTable::FindForDetection(UnitKind::Link link, quint16 usbProductId) const
{
    const UnitKind* fallback = nullptr;
    for (const UnitKind& kind : iRows) {
        if (!kind.detected || kind.link != link)
            continue;
        if (kind.usbProductIds.contains(usbProductId))
            return &kind;
        if (kind.fallback && !fallback)
            fallback = &kind;
    }
    return fallback;
}

quint32 UnitKindTable::DefaultProductId() const
{
    for (const UnitKind& kind : iRows) {
        if (kind.isDefault)
            return kind.productId;
    }
    return 0;
}

const UnitKind* UnitKindTable::FirstInDash() const
{
    for (const UnitKind& kind : iRows) {
        if (kind.inDash)
            return &kind;
    }
    return nullptr;
}

void UnitKindTable::Register(const UnitKind& kind)
{
    iRows.insert(kind.productId, kind);
}

UnitKindTable::Injection::Injection(const UnitKind& kind) : iProductId(kind.productId)
{
    UnitKindTable& table = Instance();
    if (const UnitKind* previous = table.Find(kind.productId))
        iPrevious = *previous;
    table.Register(kind);
}

UnitKindTable::Injection::~Injection()
{
    UnitKindTable& table = Instance();
    if (iPrevious)
        table.Register(*iPrevious);
    else
        table.iRows.remove(iProductId);
}
