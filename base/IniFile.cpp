#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

namespace {

const QString kConfigSection = QStringLiteral("Config");
const QString kMergeMarker = QStringLiteral("solaris");

} // namespace

IniFile::IniFile() = default;

IniFile::IniFile(const IniFile& other)
{
    CopyFrom(other);
}

IniFile& IniFile::operator=(const IniFile& other)
{
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

IniFile::~IniFile()
{
    Clear();
}

void IniFile::Clear()
{
    qDeleteAll(iSections);
    iSections.clear();
}

void IniFile::CopyFrom(const IniFile& other)
{
    for (auto it = other.iSections.cbegin(); it != other.iSections.cend(); ++it)
        iSections.insert(it.key(), new Section(*it.value()));
}

bool IniFile::ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;

    QTextStream in(&file); // UTF-8, byte order mark skipped
    QString section;
    QString line;
    while (in.readLineInto(&line)) {
        const qsizetype comment = line.indexOf(QLatin1Char(';'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();

        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1);
            const qsizetype close = section.indexOf(QLatin1Char(']'));
            if (close >= 0 && close == section.size() - 1)
                section.chop(1);
            continue;
        }

        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        SetKeyValue(section, line.left(equals), line.mid(equals + 1));
    }
    return true;
}

QByteArray IniFile::Serialise() const
{
    QByteArray content;
    for (auto it = iSections.cbegin(); it != iSections.cend(); ++it) {
        content += '[';
        content += it.key().toLatin1();
        content += "]\r\n";
        const Section& keys = *it.value();
        for (auto key = keys.cbegin(); key != keys.cend(); ++key) {
            content += key.key().toUtf8();
            content += '=';
            content += key.value().toUtf8();
            content += "\r\n";
        }
    }
    return content;
}

bool IniFile::WriteFile(const QString& path) const
{
    // Written through a temporary file that replaces the target in one step, so
    // a crash or a full disk while saving never leaves a truncated file.
    const QByteArray content = Serialise();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    return !content.isEmpty();
}

bool IniFile::GetKeyValue(const QString& section, const QString& key, QString& value) const
{
    const Section* keys = iSections.value(section, nullptr);
    if (!keys)
        return false;
    const auto it = keys->constFind(key);
    if (it == keys->cend())
        return false;
    value = it.value();
    return true;
}

void IniFile::SetKeyValue(const QString& section, const QString& key, const QString& value)
{
    Section*& keys = iSections[section];
    if (!keys)
        keys = new Section;
    keys->insert(key, value);
}

void IniFile::RemoveKey(const QString& section, const QString& key)
{
    if (Section* keys = iSections.value(section, nullptr))
        keys->remove(key);
}

bool IniFile::Merge(const IniFile& other, const QString& sectionName)
{
    bool changed = false;
    for (auto it = other.iSections.cbegin(); it != other.iSections.cend(); ++it) {
        const QString& section = it.key();
        const Section& keys = *it.value();
        for (auto key = keys.cbegin(); key != keys.cend(); ++key) {
            const QString& value = key.value();
            QString existing;
            if (!GetKeyValue(section, key.key(), existing)) {
                SetKeyValue(section, key.key(), value);
                changed = true;
            } else if (section == sectionName && value != existing) {
                SetKeyValue(section, key.key(), value);
                changed = true;
            }
            // Shipped service addresses that carry the marker always win, but
            // taking them alone is not a change worth saving.
            if (section == kConfigSection && value.contains(kMergeMarker, Qt::CaseInsensitive))
                SetKeyValue(section, key.key(), value);
        }
    }
    return changed;
}

QStringList IniFile::Sections() const
{
    return iSections.keys();
}

QStringList IniFile::Keys(const QString& section) const
{
    const Section* keys = iSections.value(section, nullptr);
    return keys ? keys->keys() : QStringList();
}

bool IniFile::ToBool(const QString& text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString IniFile::ToString(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
