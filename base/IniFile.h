#pragma once

#include "harborbase_export.h"

#include <QMap>
#include <QString>

#include <memory>

// Settings in sections of key/value strings, in the program's own simple text
// format. Sections and keys are kept (and written) in code-unit order.
//
//   [Section]
//   key=value ; a comment
//   key="a value with ; or blanks at its ends" ; a comment
//
// A value is written as it is unless the plain form would not read back as
// written (it holds ";" or a line break, ends in a blank, or begins with a
// double quote): then in double quotes, with \\, \", \n and \r escaped. A
// quoted form that is not complete is read as a plain value.
class HARBORBASE_EXPORT IniFile
{
public:
    IniFile();
    IniFile(const IniFile& other);
    IniFile& operator=(const IniFile& other);
    ~IniFile();

    // Adds the file's content to the store; false when it can't be opened or
    // not be read to its end.
    bool ReadFile(const QString& path);
    // Replaces the file atomically; false when it can't be written or when the
    // store holds nothing (an empty file is left behind then).
    bool WriteFile(const QString& path) const;

    bool GetKeyValue(const QString& section, const QString& key, QString& value) const;
    void SetKeyValue(const QString& section, const QString& key, const QString& value);
    void RemoveKey(const QString& section, const QString& key);

    // Takes values from another store: keys missing here are added; existing
    // values change only in the named section (and "Config" values that name
    // the marker word). True when something counted as a change.
    bool Merge(const IniFile& other, const QString& sectionName);

    QStringList Sections() const;
    QStringList Keys(const QString& section) const;

    static bool ToBool(const QString& text);
    static QString ToString(bool value);

private:
    using Section = QMap<QString, QString>;

    void Clear();
    void CopyFrom(const IniFile& other);
    QByteArray Serialise() const;

    QMap<QString, Section*> iSections;
};
