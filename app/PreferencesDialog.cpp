#include "PreferencesDialog.h"

#include "Artwork.h"
#include "Autostart.h"
#include "CacheRules.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "StatusDisplay.h"
#include "TestPort.h"
#include "UnitKindTable.h"
#include "UrlOpener.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kBuiltInLocale = QStringLiteral("en_GB");

QLabel* MakeMarker(const QString& objectName, QWidget* parent)
{
    auto* marker = new QLabel(parent);
    marker->setObjectName(objectName);
    marker->setFixedSize(20, 20);
    marker->setScaledContents(true);
    marker->hide();
    return marker;
}

// A field's label, which names the field for the keyboard and for screen readers.
QLabel* Buddy(const QString& text, QWidget* field)
{
    auto* label = new QLabel(text, field->parentWidget());
    label->setBuddy(field);
    return label;
}

QLabel* MakeText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

PreferencesDialog::PreferencesDialog(const IniFile& preferences, const QVector<LocalePair>& locales,
                                     const UpdateInformation& update, quint16 flashPort, bool fromTray,
                                     bool showConnections, QWidget* parent)
    : RoundDialog(parent), iPreferences(preferences), iNetworkAccessManager(new NetworkAccessManager(this)),
      iFromTray(fromTray), iTabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("PreferencesDialog"));
    // A settings window stays while the user works in it, and is a window
    // like any other: a title bar, moved as the user likes, in the task list.
    MakeNormalWindow();
    iProxy.ReadSettings(iPreferences);

    auto* layout = new QVBoxLayout(this);
    iTabs->setObjectName(QStringLiteral("tabWidget"));
    iTabs->addTab(BuildGeneralTab(locales), tr("&General"));
    iTabs->addTab(BuildConnectionsTab(flashPort), tr("Co&nnections"));
    iTabs->addTab(BuildCacheTab(), tr("Cac&he"));
    iTabs->addTab(BuildBackupTab(), tr("Bac&kup"));
    iTabs->addTab(BuildAboutTab(update), tr("Abou&t"));
    layout->addWidget(iTabs);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    auto* save = new QPushButton(tr("&Save settings"), this);
    save->setObjectName(QStringLiteral("pushButtonSave"));
    save->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &PreferencesDialog::onCloseDialog);
    connect(save, &QPushButton::clicked, this, &PreferencesDialog::onSave);

    setWindowTitle(tr("Settings"));
    iTabs->setCurrentIndex(showConnections ? ConnectionsTab : GeneralTab);
    setMinimumWidth(470);
}

PreferencesDialog::~PreferencesDialog()
{
    EndAllWaits();
    // Cancelled or closed before the check with "Use System Settings" ended:
    // its end, which switches the desktop's configuration off, never comes.
    if (iSystemCheckRunning)
        NetworkAccessManager::ResetSystemConigurationSettings();
}

namespace {
QString sDocumentationFolder;
}

void PreferencesDialog::SetDocumentationFolderForTesting(const QString& folder)
{
    sDocumentationFolder = folder;
}

QString PreferencesDialog::InstalledCopyrightFile()
{
    const QString folder =
        sDocumentationFolder.isEmpty()
            ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KESTROVA_INSTALLED_DOCS))
            : sDocumentationFolder;
    const QString path = QDir::cleanPath(QDir(folder).filePath(QStringLiteral("copyright")));
    return QFileInfo(path).isFile() ? path : QString();
}

void PreferencesDialog::BeginWait()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++iWaits;
}

void PreferencesDialog::EndWait()
{
    if (iWaits == 0)
        return;
    --iWaits;
    QApplication::restoreOverrideCursor();
}

void PreferencesDialog::EndAllWaits()
{
    while (iWaits > 0)
        EndWait();
}

void PreferencesDialog::hideEvent(QHideEvent* event)
{
    // Closed or cancelled while a check runs: the pointer is the user's again
    // at once, and the check's end takes nothing back twice.
    EndAllWaits();
    RoundDialog::hideEvent(event);
}

QString PreferencesDialog::Value(const char* section, const char* key) const
{
    QString value;
    iPreferences.GetKeyValue(QLatin1String(section), QLatin1String(key), value);
    return value;
}

QWidget* PreferencesDialog::BuildGeneralTab(const QVector<LocalePair>& locales)
{
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("tabGeneral"));
    auto* layout = new QVBoxLayout(tab);

    iStartWithComputer = new QCheckBox(
        StatusDisplay::FillPlaceholders(tr("St&art %APPNAME% when the computer starts (recommended)")), tab);
    iStartWithComputer->setObjectName(QStringLiteral("checkBoxStartWithComputer"));
    iStartWithComputer->setChecked(Platform::Autostart::IsEnabled());
    layout->addWidget(iStartWithComputer);

    iAlerts = new QCheckBox(tr("Tell &me when updates are available (recommended)"), tab);
    iAlerts->setObjectName(QStringLiteral("checkBoxAlerts"));
    iAlerts->setChecked(IniFile::ToBool(Value("Notifications", "EnableAlerts")));
    layout->addWidget(iAlerts);

    auto* form = new QFormLayout;
    iCheckInterval = new QComboBox(tab);
    iCheckInterval->setObjectName(QStringLiteral("comboBoxCheck"));
    iCheckInterval->addItems({tr("Every day"), tr("Every week"), tr("Every month"), tr("Only at start-up")});
    bool ok = false;
    const int interval = Value("Environment", "UpdateDeviceOption").toInt(&ok);
    iCheckInterval->setCurrentIndex(ok && interval >= 0 && interval < iCheckInterval->count() ? interval : 0);
    form->addRow(tr("Ch&eck:"), iCheckInterval);

    iCountry = new QComboBox(tab);
    iCountry->setObjectName(QStringLiteral("comboBoxCountry"));
    // First: the desktop's language, which is followed until the user
    // chooses one here.
    iCountry->addItem(tr("The desktop's language"), QString());
    bool builtInListed = false;
    for (const LocalePair& locale : locales)
        builtInListed = builtInListed || locale.code == kBuiltInLocale;
    if (!builtInListed)
        iCountry->addItem(tr("%1 (%2)").arg(tr("English"), tr("United Kingdom")), kBuiltInLocale);
    for (const LocalePair& locale : locales)
        iCountry->addItem(tr("%1 (%2)").arg(locale.language, locale.country), locale.code);
    const int current = iCountry->findData(Value("Environment", "Locale"));
    iCountry->setCurrentIndex(current >= 0 ? current : 0);
    form->addRow(tr("&Language:"), iCountry);
    layout->addLayout(form);
    layout->addStretch();
    return tab;
}

QWidget* PreferencesDialog::BuildConnectionsTab(quint16 flashPort)
{
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("tabConnections"));
    auto* layout = new QVBoxLayout(tab);

    iDirect = new QRadioButton(tr("&Direct connection to the internet (default)"), tab);
    iDirect->setObjectName(QStringLiteral("radioButtonDirect"));
    iSystem = new QRadioButton(tr("&Use System Settings"), tab);
    iSystem->setObjectName(QStringLiteral("radioButtonSystem"));
    iManual = new QRadioButton(tr("&Manual proxy configuration:"), tab);
    iManual->setObjectName(QStringLiteral("radioButtonManual"));
    layout->addWidget(iDirect);
    layout->addWidget(iSystem);
    layout->addWidget(iManual);

    auto* proxyRow = new QHBoxLayout;
    proxyRow->setContentsMargins(24, 0, 0, 0);
    iProxyHost = new QLineEdit(iProxy.Hostdisplayname(), tab);
    iProxyHost->setObjectName(QStringLiteral("lineEditProxy"));
    iProxyPort = new QLineEdit(iProxy.Port() > 0 ? QString::number(iProxy.Port()) : QString(), tab);
    iProxyPort->setObjectName(QStringLiteral("lineEditPort"));
    iProxyPort->setValidator(new QIntValidator(0, 65535, iProxyPort));
    iProxyPort->setMaximumWidth(70);
    proxyRow->addWidget(Buddy(tr("&Proxy:"), iProxyHost));
    proxyRow->addWidget(iProxyHost, 1);
    proxyRow->addWidget(Buddy(tr("P&ort:"), iProxyPort));
    proxyRow->addWidget(iProxyPort);
    layout->addLayout(proxyRow);

    auto* verifyRow = new QHBoxLayout;
    iVerify = new QPushButton(tr("&Verify connection"), tab);
    iVerify->setObjectName(QStringLiteral("pushButtonVerify"));
    iVerifyMarker = MakeMarker(QStringLiteral("labelVerifyMarker"), tab);
    verifyRow->addStretch();
    verifyRow->addWidget(iVerifyMarker);
    verifyRow->addWidget(iVerify);
    layout->addLayout(verifyRow);

    auto* portRow = new QHBoxLayout;
    iFlashPort = new QLineEdit(QString::number(flashPort), tab);
    iFlashPort->setObjectName(QStringLiteral("lineEditFlashPort"));
    iFlashPort->setValidator(new QIntValidator(1, 65535, iFlashPort));
    iFlashPort->setMaximumWidth(70);
    iTestPort = new QPushButton(tr("Test &availability"), tab);
    iTestPort->setObjectName(QStringLiteral("pushButtonTestPort"));
    iPortMarker = MakeMarker(QStringLiteral("labelPortMarker"), tab);
    portRow->addWidget(Buddy(tr("&Web Connector port:"), iFlashPort));
    portRow->addWidget(iFlashPort);
    portRow->addStretch();
    portRow->addWidget(iPortMarker);
    portRow->addWidget(iTestPort);
    layout->addSpacing(12);
    layout->addLayout(portRow);
    layout->addStretch();

    switch (iProxy.Method()) {
    case ProxyChain::Manual:
        iManual->setChecked(true);
        break;
    case ProxyChain::AutoDetect:
    case ProxyChain::Automatic:
        iSystem->setChecked(true);
        break;
    default:
        iDirect->setChecked(true);
        break;
    }
    UpdateProxyFields();

    connect(iDirect, &QRadioButton::toggled, this, &PreferencesDialog::onDirect);
    connect(iSystem, &QRadioButton::toggled, this, &PreferencesDialog::onSystemSettings);
    connect(iManual, &QRadioButton::toggled, this, &PreferencesDialog::onManual);
    connect(iProxyHost, &QLineEdit::textEdited, this, &PreferencesDialog::onRetest);
    connect(iProxyPort, &QLineEdit::textEdited, this, &PreferencesDialog::onRetest);
    connect(iVerify, &QPushButton::clicked, this, &PreferencesDialog::onTest);
    connect(iFlashPort, &QLineEdit::textEdited, this, &PreferencesDialog::onRetestFlashPortAvailable);
    connect(iTestPort, &QPushButton::clicked, this, &PreferencesDialog::onTestFlashPort);
    return tab;
}

QWidget* PreferencesDialog::BuildCacheTab()
{
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("tabCache"));
    auto* layout = new QVBoxLayout(tab);

    iCache = new QCheckBox(tr("Cache &large content items on my computer (recommended)"), tab);
    iCache->setObjectName(QStringLiteral("checkBoxCache"));
    const QString cacheEnabled = Value("App", "CacheEnabled");
    iCache->setChecked(cacheEnabled.isEmpty() || IniFile::ToBool(cacheEnabled));
    // A kind of device that needs the cache gets it while it is connected,
    // whatever is chosen here: the box still shows (and saves) the owner's
    // choice, and a note says what happens meanwhile. With no device known
    // yet nothing is held: a first owner can turn caching off.
    bool ok = false;
    const uint productId = Value("LastConnectedDevice", "ProductId").toUInt(&ok, 0);
    iCacheCompulsory = !Value("LastConnectedDevice", "MUID").isEmpty() && ok &&
                       UnitKindTable::KindOf(productId).cachingCompulsory;
    layout->addWidget(iCache);
    if (iCacheCompulsory) {
        QLabel* note = MakeText(tr("Your navigation device gets its content only through the cache: while it "
                                   "is connected, the cache is used whatever is chosen here."),
                                tab);
        note->setObjectName(QStringLiteral("labelCacheCompulsory"));
        layout->addWidget(note);
    }

    auto* folderRow = new QHBoxLayout;
    iCacheFolder = new QLineEdit(Value("App", "CacheFolder"), tab);
    iCacheFolder->setObjectName(QStringLiteral("lineEditCacheFolder"));
    iBrowse = new QPushButton(tr("B&rowse"), tab);
    iBrowse->setObjectName(QStringLiteral("pushButtonBrowse"));
    folderRow->addWidget(Buddy(tr("Cache &folder:"), iCacheFolder));
    folderRow->addWidget(iCacheFolder, 1);
    folderRow->addWidget(iBrowse);
    layout->addLayout(folderRow);

    auto* emptyRow = new QHBoxLayout;
    iEmptyCache = new QPushButton(tr("&Empty the cache"), tab);
    iEmptyCache->setObjectName(QStringLiteral("pushButtonEmptyCache"));
    emptyRow->addWidget(iEmptyCache);
    emptyRow->addWidget(
        MakeText(tr("This can be useful to remove old and unused items from the cache."), tab), 1);
    layout->addSpacing(8);
    layout->addLayout(emptyRow);
    layout->addStretch();

    connect(iCache, &QCheckBox::stateChanged, this, &PreferencesDialog::onStateChanged);
    connect(iBrowse, &QPushButton::clicked, this, &PreferencesDialog::onCacheFolderBrowse);
    connect(iEmptyCache, &QPushButton::clicked, this, &PreferencesDialog::onEmptyCache);
    UpdateCacheControls();
    return tab;
}

QWidget* PreferencesDialog::BuildBackupTab()
{
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("tabBackup"));
    auto* layout = new QVBoxLayout(tab);
    const auto heading = [tab](const QString& text) {
        auto* label = new QLabel(text, tab);
        label->setStyleSheet(QStringLiteral("font-weight: bold;"));
        return label;
    };
    layout->addWidget(heading(tr("Information:")));
    layout->addWidget(
        MakeText(tr("Updates can be made either directly to the memory card or to a backup stored on "
                    "your computer. Having a backup is safer, but first creating a backup, updating the "
                    "backup then copying the complete backup back to the memory card will take more "
                    "time."),
                 tab));
    iBackup = new QCheckBox(tr("&Update the memory card through a backup on my computer (recommended)"), tab);
    iBackup->setObjectName(QStringLiteral("checkBoxBackup"));
    // Not set means through a backup, the safer way.
    iBackup->setChecked(Value("App", "UpdateThroughBackup").isEmpty() ||
                        IniFile::ToBool(Value("App", "UpdateThroughBackup")));
    layout->addWidget(iBackup);
    layout->addSpacing(8);
    layout->addWidget(heading(tr("Note:")));
    layout->addWidget(
        MakeText(tr("To prevent corruption of the file system on the memory card, do not eject the "
                    "memory card while Tarnex Toolbox is updating. Also, when Tarnex Toolbox says the "
                    "memory card is up-to-date, please use safe-eject to remove the memory card from "
                    "your computer."),
                 tab));
    layout->addStretch();
    return tab;
}

QWidget* PreferencesDialog::BuildAboutTab(const UpdateInformation& update)
{
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("tabAbout"));
    auto* layout = new QVBoxLayout(tab);

    QString text;
    if (update.latestIsNewer) {
        const QString newer = update.beta ? tr("The current version of %APPNAME% is (%CURRENTVERSION%). "
                                               "A newer Beta version is available.")
                                          : tr("The current version of %APPNAME% is (%CURRENTVERSION%). "
                                               "A newer version is available.");
        const QString install = update.beta
                                    ? tr("Click here to install this Beta version (%LATESTVERSION%).")
                                    : tr("Click here to install the latest version (%LATESTVERSION%).");
        text = newer + QStringLiteral("<br/><a href=\"%1\"><b>%2</b></a>")
                           .arg(QLatin1String(StatusDisplay::kLinkInstallUpdate), install);
    } else {
        text = tr("You are using the latest version of %APPNAME% (%CURRENTVERSION%).");
    }
    text = StatusDisplay::FillPlaceholders(text);
    text.replace(QLatin1String("%CURRENTVERSION%"), update.currentVersion.toHtmlEscaped());
    text.replace(QLatin1String("%LATESTVERSION%"), update.latestVersion.toHtmlEscaped());
    auto* version = new QLabel(text, tab);
    version->setObjectName(QStringLiteral("labelVersion"));
    version->setTextFormat(Qt::RichText);
    version->setWordWrap(true);
    connect(version, &QLabel::linkActivated, this, &PreferencesDialog::linkClicked);
    layout->addWidget(version);

    // The notices and the licence: the maker's pages when the settings name
    // them, else the copyright file the package installs, which holds both.
    QStringList links;
    const QString installed = InstalledCopyrightFile();
    const QString installedLink =
        installed.isEmpty() ? QString() : QUrl::fromLocalFile(installed).toString(QUrl::FullyEncoded);
    QString notices = Value("App", "OpenSourceNoticesPage");
    QString licence = Value("App", "LicenceAgreementPage");
    if (notices.isEmpty())
        notices = installedLink;
    if (licence.isEmpty())
        licence = installedLink;
    if (!notices.isEmpty())
        links << QStringLiteral("<a href=\"%1\">%2</a>")
                     .arg(notices.toHtmlEscaped(), tr("Open-source notices"));
    if (!licence.isEmpty())
        links
            << QStringLiteral("<a href=\"%1\">%2</a>").arg(licence.toHtmlEscaped(), tr("Licence agreement"));
    if (!links.isEmpty()) {
        auto* label = new QLabel(links.join(QStringLiteral(" &middot; ")), tab);
        label->setObjectName(QStringLiteral("labelLinks"));
        label->setTextFormat(Qt::RichText);
        connect(label, &QLabel::linkActivated, this, &PreferencesDialog::OpenAboutLink);
        layout->addWidget(label);
        // Where the desktop has no program for text files, a click would
        // seem to do nothing: this says what happened and where the file is.
        iOpenNote = new QLabel(tab);
        iOpenNote->setObjectName(QStringLiteral("labelOpenNote"));
        iOpenNote->setTextFormat(Qt::PlainText);
        iOpenNote->setWordWrap(true);
        iOpenNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
        iOpenNote->hide();
        layout->addWidget(iOpenNote);
    }

    iBeta = new QCheckBox(tr("Install &Beta versions when available"), tab);
    iBeta->setObjectName(QStringLiteral("checkBoxBeta"));
    iBeta->setChecked(IniFile::ToBool(Value("Environment", "Beta")));
    layout->addSpacing(8);
    layout->addWidget(iBeta);
    layout->addStretch();
    return tab;
}

void PreferencesDialog::OpenAboutLink(const QString& link)
{
    // The installed file is opened here: the tray window opens only web pages.
    const QString installed = InstalledCopyrightFile();
    if (!installed.isEmpty() && QUrl(link) == QUrl::fromLocalFile(installed)) {
        const QString path = QDir::toNativeSeparators(installed);
        // The desktop may take the file and still find no program for it:
        // the note names the file either way.
        iOpenNote->setText(
            Platform::OpenUrl(QUrl::fromLocalFile(installed))
                ? tr("Opening %1. If no window opens, this computer has no program set to show text files: "
                     "the file can be read with any text editor.")
                      .arg(path)
                : tr("This computer has no program set to show text files. The licence texts are in %1.")
                      .arg(path));
        iOpenNote->show();
        return;
    }
    emit linkClicked(link);
}

void PreferencesDialog::onCloseDialog()
{
    emit closeDialog();
}

void PreferencesDialog::onSave()
{
    iPreferences.SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("EnableAlerts"),
                             IniFile::ToString(iAlerts->isChecked()));
    iPreferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"),
                             QStringLiteral("%1").arg(iCheckInterval->currentIndex()));
    // Locale is stored only for a language the user chose.
    if (iCountry->currentIndex() >= 0 && !iCountry->currentData().toString().isEmpty())
        iPreferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"),
                                 iCountry->currentData().toString());
    else if (iCountry->currentIndex() >= 0)
        iPreferences.RemoveKey(QStringLiteral("Environment"), QStringLiteral("Locale"));
    iPreferences.SetKeyValue(QStringLiteral("App"), QStringLiteral("CacheFolder"), iCacheFolder->text());
    iPreferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Beta"),
                             IniFile::ToString(iBeta->isChecked()));
    iPreferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("FlashConnection"), iFlashPort->text());
    iPreferences.SetKeyValue(QStringLiteral("App"), QStringLiteral("CacheEnabled"),
                             IniFile::ToString(iCache->isChecked()));
    iPreferences.SetKeyValue(QStringLiteral("App"), QStringLiteral("UpdateThroughBackup"),
                             IniFile::ToString(iBackup->isChecked()));
    TakeProxyFields();
    iProxy.StoreSettings(iPreferences);
    if (iStartWithComputer->isChecked())
        Platform::Autostart::Enable(QCoreApplication::applicationFilePath());
    else
        Platform::Autostart::Disable();
    emit store();
}

void PreferencesDialog::TakeProxyFields()
{
    if (iManual->isChecked())
        iProxy.SetMethod(ProxyChain::Manual);
    else if (iSystem->isChecked())
        iProxy.SetMethod(ProxyChain::AutoDetect);
    else
        iProxy.SetMethod(ProxyChain::Direct);
    iProxy.SetHostname(iProxyHost->text().trimmed());
    iProxy.SetPort(iProxyPort->text().toInt());
}

void PreferencesDialog::UpdateProxyFields()
{
    const bool manual = iManual->isChecked();
    iProxyHost->setEnabled(manual);
    iProxyPort->setEnabled(manual);
}

void PreferencesDialog::ShowMarker(QLabel* marker, bool good)
{
    const QString image = good ? QStringLiteral(":/images/tick.png") : QStringLiteral(":/images/cross.png");
    marker->setPixmap(Artwork::Icon(image, palette()).pixmap(marker->size(), marker->devicePixelRatioF()));
    marker->setProperty("good", good);
    marker->show();
}

void PreferencesDialog::onDirect(bool checked)
{
    Q_UNUSED(checked);
    iVerifyMarker->hide();
    UpdateProxyFields();
}

void PreferencesDialog::onManual(bool checked)
{
    Q_UNUSED(checked);
    iVerifyMarker->hide();
    UpdateProxyFields();
}

void PreferencesDialog::onSystemSettings(bool checked)
{
    Q_UNUSED(checked);
    iVerifyMarker->hide();
    UpdateProxyFields();
}

void PreferencesDialog::onRetest()
{
    iVerifyMarker->hide();
}

void PreferencesDialog::onTest()
{
    BeginWait();
    iVerify->setEnabled(false);
    iVerifyMarker->hide();
    TakeProxyFields();
    iNetworkAccessManager->SetChainedProxy(iProxy);
    if (iProxy.Method() == ProxyChain::Manual && (iProxy.Hostname().isEmpty() || iProxy.Port() <= 0)) {
        ShowMarker(iVerifyMarker, false);
        iVerify->setEnabled(true);
        EndWait();
        return;
    }
    const QUrl site(Value("Config", "HomePageURL"));
    if (!site.isValid() || site.isEmpty()) {
        onTestDone();
        return;
    }
    delete iProxyTest;
    iSystemCheckRunning = iProxy.Method() == ProxyChain::AutoDetect;
    iProxyTest = new ServerRequest(this);
    connect(iProxyTest, &ServerRequest::done, this, &PreferencesDialog::onTestDone);
    iProxyTest->SendRequest(*iNetworkAccessManager, site, "*/*", "head", QByteArray(), true);
}

void PreferencesDialog::onTestDone()
{
    const bool good = iProxyTest && iProxyTest->ErrorCode() == 0 && iProxyTest->ResponseReceived();
    ShowMarker(iVerifyMarker, good);
    iVerify->setEnabled(true);
    EndWait();
    iSystemCheckRunning = false;
    // The check with "Use System Settings" switched the process-wide use of
    // the desktop's configuration on; what the program itself uses is set
    // again when the choice is saved.
    if (iProxy.Method() == ProxyChain::AutoDetect)
        NetworkAccessManager::ResetSystemConigurationSettings();
    if (iProxyTest)
        iProxyTest->deleteLater();
}

void PreferencesDialog::onStateChanged(int state)
{
    Q_UNUSED(state);
    UpdateCacheControls();
}

void PreferencesDialog::UpdateCacheControls()
{
    // The folder stays in use for a device that needs the cache.
    const bool on = iCache->isChecked() || iCacheCompulsory;
    iCacheFolder->setEnabled(on);
    iBrowse->setEnabled(on);
    iEmptyCache->setEnabled(on && CachedBytes() > 0);
}

// What emptying gives back: the content and response files the cache names
// itself. Other files in the folder (it may be the user's own) are not its
// to delete, so they are neither counted nor offered.
qint64 PreferencesDialog::CachedBytes() const
{
    const QString folder = iCacheFolder->text();
    if (folder.isEmpty())
        return 0;
    qint64 bytes = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& info : files) {
        if (CacheRules::CacheFileIndex(info.fileName()) > 0)
            bytes += info.size();
    }
    return bytes;
}

void PreferencesDialog::onCacheFolderBrowse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Cache folder:"), iCacheFolder->text());
    if (!folder.isEmpty())
        iCacheFolder->setText(QDir::toNativeSeparators(folder));
    UpdateCacheControls();
}

void PreferencesDialog::onEmptyCache()
{
    // Deleting gigabytes of maps is not undone by Cancel: asked first, with the size.
    const qint64 bytes = CachedBytes();
    auto* box =
        new QMessageBox(QMessageBox::Question, tr("Empty the cache"),
                        tr("Delete the %1 of downloaded items in the cache?")
                            .arg(QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat)),
                        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("messageBoxEmptyCache"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(tr("Items a device still needs are downloaded again."));
    QPushButton* empty = box->addButton(tr("&Empty the cache"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    connect(empty, &QPushButton::clicked, this, &PreferencesDialog::EmptyCacheNow);
    box->open();
}

void PreferencesDialog::EmptyCacheNow()
{
    emit emptyCache();
    iEmptyCache->setEnabled(false);
}

void PreferencesDialog::onRetestFlashPortAvailable()
{
    iPortMarker->hide();
}

void PreferencesDialog::onTestFlashPort()
{
    const quint16 port = static_cast<quint16>(iFlashPort->text().toUInt());
    iPortMarker->hide();
    if (port == 0) {
        ShowMarker(iPortMarker, false);
        return;
    }
    if (port == iActiveFlashPort) {
        ShowMarker(iPortMarker, true);
        return;
    }
    iFlashPort->setEnabled(false);
    BeginWait();
    delete iPortTest;
    iPortTest = new TestPort(port, this);
    connect(iPortTest, &TestPort::done, this, &PreferencesDialog::onTestPortDone);
    iPortTest->StartTest();
}

void PreferencesDialog::onTestPortDone(bool isFree)
{
    ShowMarker(iPortMarker, isFree);
    onCheckPortDone();
}

void PreferencesDialog::onCheckPortDone()
{
    iFlashPort->setEnabled(true);
    EndWait();
    if (iPortTest)
        iPortTest->deleteLater();
}
