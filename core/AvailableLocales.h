#pragma once

#include "harborcore_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class FileDownLoader;
class NetworkAccessManager;
class SupporterConfiguration;

// One language the user interface can offer.
struct HARBORCORE_EXPORT LocalePair
{
    QString code; // e.g. "en_GB"
    QString url;  // of the translation file
    QString version;
    QString country;
    QString language;
};

// The user-interface languages on offer, from the configuration feed, and the
// download of the chosen language's translation file.
class HARBORCORE_EXPORT AvailableLocales : public QObject
{
    Q_OBJECT

public:
    static const char* const kHandOverFileName;
    static const char* const kBuiltInLocale;

    AvailableLocales(const NetworkAccessManager& manager, QObject* parent = nullptr);
    ~AvailableLocales() override;

    void CreateVector(const SupporterConfiguration& configuration);
    bool SaveLocalesToXml() const;
    void ReadLocalesFromXml();
    int IndexofLocale(const QString& locale) const;
    // True when a download was started; version: in, the version of the file
    // on disk; out, the version being downloaded.
    bool GetTranslationFile(const QString& locale, QString& version);
    bool CanRestart() const;
    // Whether the last translation file asked for could not be downloaded;
    // localeReady came all the same, and the language stays as it was.
    bool LastDownloadFailed() const { return iLastDownloadFailed; }
    void DisconnectDownload(const QString& locale);

    const QVector<LocalePair>& GetVector() const { return iLocales; }
    static QString HandOverFilePath();
    // Whether a translation file for the locale can be kept in the user's
    // folder: the locale must make a plain file name.
    static bool IsUsableLocale(const QString& locale);

signals:
    void localeReady();

private slots:
    void onDownloadLocaleFile();

private:
    NetworkAccessManager* iManager;
    QVector<LocalePair> iLocales;
    bool iCanRestart = true;
    bool iLastDownloadFailed = false;
    QPointer<FileDownLoader> iDownloader;
};
