#pragma once

#include "ApplicationState.h"
#include "DeviceState.h"

#include <QCoreApplication>
#include <QString>
#include <QTime>

// What the program shows for one application state: the tray image, the
// tray's short text, the main dialog's message and progress texts and the
// alert. A pure table, so that the texts can be checked state by state.
class StatusDisplay
{
    Q_DECLARE_TR_FUNCTIONS(StatusDisplay)

public:
    enum UpdateKind
    {
        NoUpdate,
        RegularUpdate,
        CriticalUpdate,
        BetaUpdate
    };

    // What the texts depend on besides the state.
    struct Input
    {
        ApplicationState state = UnknownState;
        QString deviceName; // empty when neither name nor MUID is known
        bool inDash = false;
        DeviceState deviceState = Disconnected;
        int newItemsCount = 0;
        QString newItemName; // of a featured item
        UpdateKind update = NoUpdate;
        bool jobsWaitingOnServer = false;
        bool applicationUpdatePending = false; // available, not yet complete
        unsigned statusErrorCode = 0;
        // What the failed job was about and, for a unit without room, how
        // many more bytes it needs; empty or 0 when the unit didn't say.
        QString failedItem;
        qint64 roomNeeded = 0;
        // When the program asks the maker's services again after an outage.
        QTime retryAt;
        // False when no address of the maker's services is set (a package
        // as shipped, before its configuration feed is filled in).
        bool servicesConfigured = true;
        // "Safely remove" is on offer for the attached unit.
        bool ejectOffered = false;
        // The failed install is the one the owner cancelled (a card without
        // room for its backup), nothing broken.
        bool cancelledByOwner = false;
        // A memory card is in that holds nothing of ours (blank, another maker's).
        bool unidentifiedCard = false;
        // When the owner last chose "Try again" for this failure; invalid
        // when not, so that a failure that stays says it was tried.
        QTime triedAgainAt;
        quint16 port = 0;
    };

    static const char* const kImageDefault;
    static const char* const kImageUpdates;
    static const char* const kImageAttention;
    static const char* const kImageBroken;
    static const char* const kImageNoInternet;

    QString trayImage;
    QString shortText;
    QString message; // plain text lines with inline links and emphasis
    QString progress;
    QString alert;
    bool alertAlways = false; // shown even when alerts are not enabled

    static StatusDisplay For(const Input& input);
    // The message kept ready for when the maker's server stops answering.
    static QString FallbackMessage(bool inDash);
    // Why an install failed, in the user's words, from the job's result code.
    static QString FailureReason(unsigned code, bool inDash, const QString& item, qint64 roomNeeded);
    // "45% done, 1.2 GB of 2.6 GB, about 3 minutes left": the progress of a
    // download or an install from what the cache knows.
    static QString ProgressLine(int percentage, quint64 bytesDone, quint64 bytesTotal, qint64 msLeft);
    // "about 3 minutes left", "less than a minute left", "about 2 hours left".
    static QString TimeLeft(qint64 msLeft);
    // Stands for a unit whose name is not known.
    static QString UnknownUnitName();
    // What the status area says while a card's restore question is open.
    static QString RestorePending();

    // The rich text the main dialog shows: line breaks become <br/>, inside a
    // fixed document; font and colours are the label's own.
    static QString ToHtml(const QString& text, const QString& locale);
    // "Kestrova", then on lines of their own the short text and the progress
    // when there are.
    static QString ToolTip(const QString& shortText, const QString& progress = QString());
    // A text whose line breaks only placed its words: one line, which the
    // label wraps where its width ends.
    static QString Flow(QString text);

    // The product names that stand for the placeholders.
    static QString FillPlaceholders(QString text);
    static QString Emphasis(const QString& text);
    static QString Link(const QString& address, const QString& text);

    static const char* const kLinkInstallUpdate;
    static const char* const kLinkNewItems;
    static const char* const kLinkUpdate;
    static const char* const kLinkPcmi;
    // "Try again" of a failed install: the install is triggered once more.
    static const char* const kLinkTryAgain;

private:
    static void ForUpdate(const Input& input, StatusDisplay& display);
    static void ForNewItems(const Input& input, StatusDisplay& display);
    static void ForInstalling(const Input& input, StatusDisplay& display);
    static void ForFailed(const Input& input, StatusDisplay& display);
    static QString Outage(const Input& input);
    static QString Lines(std::initializer_list<QString> lines);
};
