#include "ProgramTexts.h"

#include "SystemConfig.h"

#include <QTranslator>

namespace ProgramTexts {

bool Load(QTranslator& translator, const QString& locale, const QString& installedFolder)
{
    if (locale == QLatin1String("en_GB"))
        return false;
    const QString name = SystemConfig::GetUserLocalePath(locale, false, false);
    return translator.load(name, SystemConfig::GetUserDataPath()) || translator.load(name, installedFolder);
}

} // namespace ProgramTexts
