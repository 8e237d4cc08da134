#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>

class QTimer;

// The frameless, rounded pop-up the program's dialogs are built on. It places
// itself next to the tray icon, can be dragged with the left button, and fades
// out after the pointer has left it.
class RoundDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kLeaveDelay = 2000;
    static constexpr int kLeaveDelayAfterReshow = 10000;
    static constexpr int kFadeInterval = 200;
    static constexpr double kFadeFactor = 0.7;
    static constexpr double kFadeEnd = 0.01;

    explicit RoundDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~RoundDialog() override;

    // Bottom-right corner next to the icon, kept inside the screen's available
    // area; without an icon position at the panel's edge of the screen the
    // pointer is on.
    void PlaceNextTo(const QRect& trayIconGeometry);
    // The same rule without a screen, for checking it alone.
    static QPoint Placement(const QSize& dialog, const QRect& trayIcon, const QRect& screen,
                            const QRect& available, const QPoint& pointer = QPoint());

    void SetFading(bool fading) { iFading = fading; }
    bool IsFading() const { return iFading; }
    bool IsNormalWindow() const { return iNormalWindow; }
    // true: a finished fade emits closeDialog(); false: it only hides the dialog.
    void SetCloseWhenFaded(bool close) { iCloseWhenFaded = close; }
    // The tray icon was clicked while the dialog fades: wait longer, then fade again.
    void Reshow();
    int LeaveDelay() const { return iLeaveDelay; }
    bool IsPointerInside() const { return iPointerInside; }

signals:
    void closeDialog();

public slots:
    void onLeaveTimeout();
    void onOpacityTimeout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // A window of its own in place of the pop-up: title bar, moved by the
    // window manager, listed among the desktop's windows; it doesn't fade.
    void MakeNormalWindow();

    void PointerEntered();
    void PointerLeft();

private:
    QRect iTrayIconGeometry;
    QPoint iDragOffset;
    QTimer* iLeaveTimer;
    QTimer* iFadeTimer;
    int iLeaveDelay = kLeaveDelay;
    bool iPointerInside = false;
    bool iFading = true;
    bool iCloseWhenFaded = true;
    bool iNormalWindow = false;
};
