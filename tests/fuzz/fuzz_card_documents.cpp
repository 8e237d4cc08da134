// Reads arbitrary bytes as what an in-dash unit's card and its job service
// give the card's manager: the identity file, the record of what is
// installed and the prepare document; whatever they yield must read back.
#include "CardIdentity.h"
#include "InstalledList.h"
#include "PrepareDocument.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (const auto identity = CardIdentity::Parse(bytes)) {
        const auto again = CardIdentity::Parse(identity->ToText());
        if (!again || again->muid != identity->muid || again->rsid != identity->rsid)
            std::abort();
    }
    const InstalledList list = InstalledList::Parse(bytes);
    if (InstalledList::Parse(list.ToText()).Entries().size() != list.Entries().size())
        std::abort();
    if (const auto prepare = PrepareDocument::Parse(bytes)) {
        for (const QString& path : prepare->removals) {
            if (path.startsWith(QLatin1Char('/')) ||
                path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
                std::abort();
        }
    }
    return 0;
}
