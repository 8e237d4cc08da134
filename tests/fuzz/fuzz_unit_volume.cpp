// Reads arbitrary bytes the way the storage unit's manager reads what lies on
// a unit's volume: as its identity file, as the record of what is installed
// (which must read back the same once written again), and as the entry names
// of a package held against what FAT can hold.
#include "FatRules.h"
#include "InstalledRecord.h"
#include "UnitBroker.h"
#include "UnitVolume.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    UnitVolume::Identity identity;
    QString error;
    if (UnitVolume::ParseIdentity(bytes, identity, error) == UnitVolume::Verdict::Unit) {
        // Only a MUID of letters and digits names a unit, and no text is unbounded.
        if (!UnitBroker::IsValidMUID(identity.iMuid) || identity.iName.size() > UnitVolume::kMaxTextLength ||
            identity.iFreeSpace < -1)
            std::abort();
    }

    InstalledRecord record;
    if (record.Parse(bytes)) {
        InstalledRecord again;
        if (!again.Parse(record.Document()) || again.Document() != record.Document())
            std::abort();
    }

    // One name per line, as a package's entries; a name FAT takes is one FAT can hold.
    FatRules::NameSet names;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString name = QString::fromUtf8(line);
        if (FatRules::NameRefusal(name).isEmpty()) {
            for (const QChar c : name) {
                if (c.unicode() < 0x20 || QStringLiteral("\"*:<>?\\|").contains(c))
                    std::abort();
            }
            names.Add(name, name.endsWith(QLatin1Char('/')));
        }
    }
    return 0;
}
