#pragma once

#include <QString>

class QTranslator;

// The program's own texts for a locale: the file the configuration feed
// delivered into the user data folder, else the one installed with the
// program. Start-up and a change of language load them the same way.
namespace ProgramTexts {

// Loads the texts into the translator; false for en_GB (the built-in texts)
// and when neither folder has the locale's file.
bool Load(QTranslator& translator, const QString& locale, const QString& installedFolder);

} // namespace ProgramTexts
