#include "Autostart.h"
#include "Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace Platform {
namespace {

const char kEntryName[] = "KestrovaDesk.desktop";

// The program's path as one quoted argument of an Exec key: inside the
// quotes ", `, $ and \ take a backslash, a literal % is doubled (it would
// start a field code), and then the key's value escapes its backslashes once
// more, as every string value of a desktop entry does.
QString ExecValue(const QString& programPath)
{
    QString quoted;
    for (const QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

// The program's path as a plain string value (TryExec): only the value's own
// escape applies, a doubled backslash. The path is absolute, so it starts
// with no blank that would need one.
QString StringValue(const QString& programPath)
{
    QString value = programPath;
    return value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

bool HasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

QString Autostart::EntryLocation()
{
    // XDG_CONFIG_HOME when it is set, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + QLatin1String(kEntryName);
}

bool Autostart::IsEnabled()
{
    QFile entry(EntryLocation());
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The desktop's own settings switch an entry off without removing it.
    bool inMainGroup = false;
    QTextStream lines(&entry);
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    return true;
}

bool Autostart::Enable(const QString& programPath)
{
    if (!QDir::isAbsolutePath(programPath) || HasControlCharacters(programPath)) {
        Logger::LogWarning("Autostart::Enable",
                           QStringLiteral("Not a program path to start: %1").arg(programPath));
        return false;
    }
    const QString location = EntryLocation();
    if (!QDir().mkpath(QFileInfo(location).absolutePath())) {
        Logger::LogWarning("Autostart::Enable",
                           QStringLiteral("Cannot create the folder of %1").arg(location));
        return false;
    }
    QSaveFile entry(location);
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Text)) {
        Logger::LogWarning("Autostart::Enable",
                           QStringLiteral("Cannot write %1: %2").arg(location, entry.errorString()));
        return false;
    }
    // TryExec: once the program is removed, the session skips the entry in
    // place of failing to start it.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kestrova Desk\n"
                                        "Name[de]=Kestrova Desk\n"
                                        "Comment=Companion for your navigation device\n"
                                        "Comment[de]=Begleiter f\u00fcr Ihr Navigationsger\u00e4t\n"
                                        "Exec=%1\n"
                                        "TryExec=%2\n"
                                        "Icon=kestrova-desk\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(ExecValue(programPath), StringValue(programPath));
    entry.write(text.toUtf8());
    if (!entry.commit()) {
        Logger::LogWarning("Autostart::Enable",
                           QStringLiteral("Cannot write %1: %2").arg(location, entry.errorString()));
        return false;
    }
    return true;
}

bool Autostart::Disable()
{
    const QString location = EntryLocation();
    if (QFile::exists(location) && !QFile::remove(location)) {
        Logger::LogWarning("Autostart::Disable", QStringLiteral("Cannot remove %1").arg(location));
        return false;
    }
    return true;
}

} // namespace Platform
