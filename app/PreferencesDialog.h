#pragma once

#include "AvailableLocales.h"
#include "IniFile.h"
#include "ProxyChain.h"
#include "RoundDialog.h"

#include <QPointer>
#include <QVector>

class NetworkAccessManager;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class ServerRequest;
class TestPort;

// The settings panel. It edits a copy of the preferences and hands the copy
// back through store() when the user saves; nothing is written before that.
class PreferencesDialog : public RoundDialog
{
    Q_OBJECT

public:
    struct UpdateInformation
    {
        QString currentVersion;
        QString latestVersion;
        bool latestIsNewer = false;
        bool beta = false;
    };

    enum Tab
    {
        GeneralTab,
        ConnectionsTab,
        CacheTab,
        BackupTab,
        AboutTab
    };

    PreferencesDialog(const IniFile& preferences, const QVector<LocalePair>& locales,
                      const UpdateInformation& update, quint16 flashPort, bool fromTray, bool showConnections,
                      QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    const IniFile& Preferences() const { return iPreferences; }
    QTabWidget* Tabs() const { return iTabs; }
    // The browser link port in use, which the port check counts as free.
    void SetActiveFlashPort(quint16 port) { iActiveFlashPort = port; }

    // The installed copyright file (the licence and the open-source notices)
    // that the About tab links when the settings name no pages; empty when
    // the program is not installed. Tests put another folder in its place.
    static QString InstalledCopyrightFile();
    static void SetDocumentationFolderForTesting(const QString& folder);

signals:
    void store();
    void emptyCache();
    void linkClicked(QString link);

public slots:
    void onCloseDialog();
    void onSave();
    void onDirect(bool checked);
    void onManual(bool checked);
    void onSystemSettings(bool checked);
    void onTest();
    void onRetest();
    void onTestDone();
    void onStateChanged(int state);
    void onCacheFolderBrowse();
    void onEmptyCache();
    void onRetestFlashPortAvailable();
    void onTestFlashPort();
    void onTestPortDone(bool isFree);
    void onCheckPortDone();

private:
    QWidget* BuildGeneralTab(const QVector<LocalePair>& locales);
    QWidget* BuildConnectionsTab(quint16 flashPort);
    QWidget* BuildCacheTab();
    QWidget* BuildBackupTab();
    QWidget* BuildAboutTab(const UpdateInformation& update);
    void TakeProxyFields();
    void UpdateProxyFields();
    void UpdateCacheControls();
    qint64 CachedBytes() const;
    // After the user confirmed it.
    void EmptyCacheNow();
    void ShowMarker(QLabel* marker, bool good);
    QString Value(const char* section, const char* key) const;
    // The wait cursor of a check in flight; every way out of the check, the
    // dialog's closing among them, takes its own back.
    void BeginWait();
    void EndWait();
    void EndAllWaits();
    void OpenAboutLink(const QString& link);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    IniFile iPreferences;
    ProxyChain iProxy;
    NetworkAccessManager* iNetworkAccessManager;
    QPointer<ServerRequest> iProxyTest;
    QPointer<TestPort> iPortTest;
    quint16 iActiveFlashPort = 0;
    bool iFromTray;
    bool iCacheCompulsory = false;
    int iWaits = 0;
    // A check with "Use System Settings" is on its way (it switched the
    // process-wide use of the desktop's configuration on).
    bool iSystemCheckRunning = false;

    QTabWidget* iTabs;
    QCheckBox* iStartWithComputer;
    QCheckBox* iAlerts;
    QComboBox* iCheckInterval;
    QComboBox* iCountry;
    QRadioButton* iDirect;
    QRadioButton* iSystem;
    QRadioButton* iManual;
    QLineEdit* iProxyHost;
    QLineEdit* iProxyPort;
    QPushButton* iVerify;
    QLabel* iVerifyMarker;
    QLineEdit* iFlashPort;
    QPushButton* iTestPort;
    QLabel* iPortMarker;
    QCheckBox* iCache;
    QLineEdit* iCacheFolder;
    QPushButton* iBrowse;
    QPushButton* iEmptyCache;
    QLabel* iOpenNote = nullptr; // what became of opening the installed notices
    QCheckBox* iBeta;
    QCheckBox* iBackup = nullptr; // updates of a memory card through a backup on this computer
};
