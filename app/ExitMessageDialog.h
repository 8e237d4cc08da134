#pragma once

#include "RoundDialog.h"

class QCheckBox;
class QLabel;
class QStackedWidget;
class SupporterManager;

// The question before the program ends (asked when the user exits with Shift
// held): a warning while the device installs, otherwise a short reminder of
// what the program does. Each page can be switched off for good.
class ExitMessageDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit ExitMessageDialog(SupporterManager* manager, QWidget* parent = nullptr);

    bool IsToBeShown() const { return iShow; }
    // The preference key that switches the shown page off.
    const QString& Key() const { return iKey; }
    QStackedWidget* Pages() const { return iPages; }

signals:
    void exitApp();

public slots:
    void onClose();
    void onExit();

private:
    SupporterManager* iManager;
    QString iKey;
    bool iShow = false;
    QStackedWidget* iPages;
    QCheckBox* iNoWarning;
};
