#include "ExitMessageDialog.h"

#include "IniFile.h"
#include "StatusDisplay.h"
#include "SupporterManager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const QString kSection = QStringLiteral("Notifications");
} // namespace

ExitMessageDialog::ExitMessageDialog(SupporterManager* manager, QWidget* parent)
    : RoundDialog(parent), iManager(manager), iPages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("ExitMessageDialog"));
    SetFading(false);
    const bool installing = manager && manager->State() == BusyInstalling;
    iKey = installing ? QStringLiteral("ExitMessageInstalling") : QStringLiteral("ExitMessageInformation");
    QString value;
    if (manager)
        manager->Preferences().GetKeyValue(kSection, iKey, value);
    iShow = IniFile::ToBool(value);

    QString device = manager ? QString::fromStdWString(manager->Device().Name()) : QString();
    if (device.isEmpty())
        device = tr("device");

    const auto page = [this](const QString& name, const QString& labelName, const QString& text) {
        auto* widget = new QWidget(iPages);
        widget->setObjectName(name);
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(text, widget);
        label->setObjectName(labelName);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
        iPages->addWidget(widget);
        return widget;
    };
    QString installingText =
        tr("Your %DEVICENAME% is currently installing new items. Please don't disconnect "
           "your %DEVICENAME% or exit %APPNAME% until installation is complete.");
    QString informationText = tr("%APPNAME% helps you manage the contents and services on your %DEVICENAME%. "
                                 "Are you sure you want to quit %APPNAME%?");
    installingText.replace(QLatin1String("%DEVICENAME%"), device);
    informationText.replace(QLatin1String("%DEVICENAME%"), device);
    QWidget* installingPage = page(QStringLiteral("pageInstalling"), QStringLiteral("labelInstalling"),
                                   StatusDisplay::FillPlaceholders(installingText));
    QWidget* informationPage = page(QStringLiteral("pageInformation"), QStringLiteral("labelInformation"),
                                    StatusDisplay::FillPlaceholders(informationText));
    iPages->setCurrentWidget(installing ? installingPage : informationPage);

    iNoWarning = new QCheckBox(tr("&Don't show this message anymore."), this);
    iNoWarning->setObjectName(QStringLiteral("checkBoxNoWarning"));
    auto* cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    auto* exit = new QPushButton(tr("&Quit"), this);
    exit->setObjectName(QStringLiteral("pushButtonExit"));
    // While the device installs, Enter keeps the program running.
    (installing ? cancel : exit)->setDefault(true);
    (installing ? cancel : exit)->setFocus();
    connect(cancel, &QPushButton::clicked, this, &ExitMessageDialog::onClose);
    connect(exit, &QPushButton::clicked, this, &ExitMessageDialog::onExit);

    auto* title = new QLabel(StatusDisplay::FillPlaceholders(tr("Quit %APPNAME%")), this);
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->addWidget(title);
    layout->addWidget(iPages);
    layout->addWidget(iNoWarning);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    setWindowTitle(StatusDisplay::FillPlaceholders(tr("Quit %APPNAME%")));
    setFixedWidth(360);
}

void ExitMessageDialog::onClose()
{
    emit closeDialog();
}

void ExitMessageDialog::onExit()
{
    hide();
    if (iNoWarning->isChecked() && iManager) {
        IniFile preferences = iManager->Preferences();
        preferences.SetKeyValue(kSection, iKey, QStringLiteral("false"));
        iManager->SetPreferences(preferences);
        iShow = false;
    }
    emit exitApp();
}
