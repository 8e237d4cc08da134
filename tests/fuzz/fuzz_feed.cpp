// Reads arbitrary bytes as the maker's configuration feed and as the update
// table, and goes through what the program does with a feed it has read.
#include "IniFile.h"
#include "SupporterConfiguration.h"
#include "SupporterUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    SupporterConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("3.0.0"));
    configuration.Parse(bytes);
    configuration.ProcessItems(QStringLiteral("A1B2"));
    IniFile preferences;
    configuration.UpdateServices(preferences, QStringLiteral("A1B2"));
    configuration.GetItem(QStringLiteral("kestrova"));

    SupporterUpdater updater(QStringLiteral("KestrovaDesk"), QStringLiteral("3.0.0"));
    updater.Parse(QString::fromUtf8(bytes));
    updater.IsUpdateAvailable();
    updater.IsCriticalUpdate();
    SupporterUpdater::IsLatestVersionNewer(QStringLiteral("3.0.0"), QString::fromUtf8(bytes.left(64)));
    return 0;
}
