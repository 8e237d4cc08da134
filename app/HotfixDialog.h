#pragma once

#include "RoundDialog.h"

#include <QList>

class QCheckBox;
class QComboBox;
class QPushButton;
class SupporterManager;

// The offer of the platform's USB-removal hotfix. Only one old Windows
// release needs it, on which this program no longer runs, so the offer is
// never shown and nothing is read for it; the dialog and its table are kept
// so that the start-up sequence reads as one.
class HotfixDialog : public RoundDialog
{
    Q_OBJECT

public:
    struct Installer
    {
        QString language;
        QString key;
        quint32 languageId = 0;
    };
    struct Mapping
    {
        QString locale;
        QString key;
    };

    explicit HotfixDialog(SupporterManager* manager, QWidget* parent = nullptr);

    bool IsToBeShown() const { return iShow; }
    // Whether the running system is one that needs the hotfix.
    static bool IsOfferedOnThisSystem();
    // Reads the hotfix table (elements hotfix, installer and mapping, nested in any way).
    void ParseConfigurationFeed(const QString& table);
    const QString& AddressPattern() const { return iAddressPattern; }
    const QList<Installer>& Installers() const { return iInstallers; }

signals:
    void cancel();
    void install(QString address);

public slots:
    void onCancel();
    void onInstall();
    void onLinkActivated(QString address);

private:
    void StoreCheckBox();

    SupporterManager* iManager;
    bool iShow = false;
    QString iAddressPattern;
    QList<Installer> iInstallers;
    QList<Mapping> iMappings;
    QComboBox* iLanguage = nullptr;
    QCheckBox* iDontShow = nullptr;
    QPushButton* iInstall = nullptr;
};
