// Reads arbitrary bytes as a settings file, writes what was read and reads it
// back: whatever the file held, the program must not crash on it, and what it
// saves must read back as what it had (for the section names the format
// keeps).
#include "IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QTemporaryDir& Scratch()
{
    static QTemporaryDir dir;
    return dir;
}

bool SameContent(const IniFile& a, const IniFile& b)
{
    if (a.Sections() != b.Sections())
        return false;
    for (const QString& section : a.Sections()) {
        if (a.Keys(section) != b.Keys(section))
            return false;
        for (const QString& key : a.Keys(section)) {
            QString left, right;
            a.GetKeyValue(section, key, left);
            b.GetKeyValue(section, key, right);
            if (left != right)
                return false;
        }
    }
    return true;
}

// The format keeps section names that are plain ASCII without "]": the
// header is written as single bytes, and a "]" inside ends it on reading.
bool PlainSections(const IniFile& ini)
{
    for (const QString& section : ini.Sections()) {
        for (const QChar c : section) {
            if (c.unicode() > 0x7F || c == QLatin1Char(']'))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = Scratch().filePath(QStringLiteral("input.ini"));
    const QString saved = Scratch().filePath(QStringLiteral("saved.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    IniFile ini;
    ini.ReadFile(path);
    IniFile copy;
    copy.Merge(ini, QStringLiteral("App"));
    ini.ToBool(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));

    if (ini.WriteFile(saved) && PlainSections(ini)) {
        IniFile back;
        back.ReadFile(saved);
        if (!SameContent(ini, back))
            std::abort();
    }
    return 0;
}
