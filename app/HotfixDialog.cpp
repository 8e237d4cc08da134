#include "HotfixDialog.h"

#include "IniFile.h"
#include "Logger.h"
#include "SupporterManager.h"
#include "UrlOpener.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QXmlStreamReader>

HotfixDialog::HotfixDialog(SupporterManager* manager, QWidget* parent)
    : RoundDialog(parent), iManager(manager)
{
    setObjectName(QStringLiteral("HotfixDialog"));
    setWindowTitle(tr("Kestrova support application"));
    // Nothing is looked up on a system that never needs the hotfix.
    if (!IsOfferedOnThisSystem())
        return;

    auto* layout = new QVBoxLayout(this);
    iLanguage = new QComboBox(this);
    iLanguage->setObjectName(QStringLiteral("comboBoxLanguage"));
    iDontShow = new QCheckBox(tr("Don't show this message again."), this);
    iInstall = new QPushButton(tr("Install"), this);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    layout->addWidget(iLanguage);
    layout->addWidget(iDontShow);
    layout->addWidget(iInstall);
    layout->addWidget(cancelButton);
    connect(iInstall, &QPushButton::clicked, this, &HotfixDialog::onInstall);
    connect(cancelButton, &QPushButton::clicked, this, &HotfixDialog::onCancel);
}

bool HotfixDialog::IsOfferedOnThisSystem()
{
    return false;
}

void HotfixDialog::ParseConfigurationFeed(const QString& table)
{
    QXmlStreamReader reader(table);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("hotfix")) {
            iAddressPattern = attributes.value(QLatin1String("url")).toString();
        } else if (reader.name() == QLatin1String("installer")) {
            iInstallers << Installer{attributes.value(QLatin1String("language")).toString(),
                                     attributes.value(QLatin1String("key")).toString(),
                                     attributes.value(QLatin1String("langid")).toUInt()};
        } else if (reader.name() == QLatin1String("mapping")) {
            iMappings << Mapping{attributes.value(QLatin1String("locale")).toString(),
                                 attributes.value(QLatin1String("key")).toString()};
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        Logger::LogWarning("HotfixDialog::ParseConfigurationFeed",
                           QStringLiteral("Error:%1").arg(reader.errorString()));
}

void HotfixDialog::StoreCheckBox()
{
    if (!iDontShow || !iDontShow->isChecked() || !iManager)
        return;
    IniFile preferences = iManager->Preferences();
    preferences.SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("HideHotfixMessage"),
                            QStringLiteral("false"));
    iManager->SetPreferences(preferences);
    iShow = false;
}

void HotfixDialog::onInstall()
{
    if (iInstall)
        iInstall->setEnabled(false);
    StoreCheckBox();
    const int index = iLanguage ? iLanguage->currentIndex() : -1;
    if (index >= 0 && index < iInstallers.size() && !iAddressPattern.isEmpty())
        emit install(iAddressPattern.arg(iInstallers.at(index).key));
    else
        emit install(QString());
}

void HotfixDialog::onCancel()
{
    StoreCheckBox();
    emit cancel();
}

void HotfixDialog::onLinkActivated(QString address)
{
    Platform::OpenUrl(QUrl(address));
}
