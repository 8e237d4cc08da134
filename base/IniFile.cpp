#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

namespace {

const QString kConfigSection = QStringLiteral("Config");
const QString kMergeMarker = QStringLiteral("solaris");

// A value the plain form would not give back as written: the reader takes
// ";" as the start of a comment, ends a line at CR or LF and trims the
// blanks at the line's end.
// Such a value is written in double quotes; every other value as it is, so
// that the files stay what older readers know.
bool NeedsQuotes(const QString& value)
{
    return value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('\r')) ||
           value.contains(QLatin1Char('\n')) || value.startsWith(QLatin1Char('"')) ||
           (!value.isEmpty() && value.back().isSpace());
}

QString Quoted(const QString& value)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            quoted += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            quoted += QLatin1String("\\r");
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The value of a quoted form: text begins with the opening quote; what
// follows the closing one may be blanks and a comment. False when text is
// no complete quoted form (it is then read as a plain value).
bool Unquoted(const QString& text, QString& value)
{
    QString result;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            const QString rest = text.mid(i + 1).trimmed();
            if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(';')))
                return false;
            value = result;
            return true;
        }
        if (c != QLatin1Char('\\')) {
            result += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        const QChar escaped = text.at(i);
        if (escaped == QLatin1Char('n'))
            result += QLatin1Char('\n');
        else if (escaped == QLatin1Char('r'))
            result += QLatin1Char('\r');
        else if (escaped == QLatin1Char('\\') || escaped == QLatin1Char('"'))
            result += escaped;
        else
            return false;
    }
    return false;
}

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
        // key="quoted value" ; comment
        const qsizetype firstEquals = line.indexOf(QLatin1Char('='));
        const qsizetype firstComment = line.indexOf(QLatin1Char(';'));
        if (firstEquals >= 0 && (firstComment < 0 || firstEquals < firstComment)) {
            // The key as the plain form reads it: the line's leading blanks off.
            QString key = line.left(firstEquals);
            while (!key.isEmpty() && key.front().isSpace())
                key.remove(0, 1);
            const QString rest = line.mid(firstEquals + 1);
            QString value;
            // (An empty key is a key as well: the plain form keeps it too.)
            if (!key.startsWith(QLatin1Char('[')) && rest.startsWith(QLatin1Char('"')) &&
                Unquoted(rest, value)) {
                SetKeyValue(section, key, value);
                continue;
            }
        }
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
    // A file that could be opened but not read to its end (an I/O error) is
    // no file that said nothing more.
    return file.error() == QFileDevice::NoError;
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
            content += (NeedsQuotes(key.value()) ? Quoted(key.value()) : key.value()).toUtf8();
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
