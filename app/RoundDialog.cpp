#include "RoundDialog.h"

#include "Delays.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kGap = 5;
constexpr int kGapOutsideScreen = 25;
constexpr int kSideMargin = 20;
constexpr qreal kCornerRadius = 10.0;
} // namespace

RoundDialog::RoundDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint | Qt::Tool), iLeaveTimer(new QTimer(this)),
      iFadeTimer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Kestrova"));
    setAttribute(Qt::WA_TranslucentBackground);
    iLeaveTimer->setSingleShot(true);
    connect(iLeaveTimer, &QTimer::timeout, this, &RoundDialog::onLeaveTimeout);
    connect(iFadeTimer, &QTimer::timeout, this, &RoundDialog::onOpacityTimeout);
}

RoundDialog::~RoundDialog() = default;

QPoint RoundDialog::Placement(const QSize& dialog, const QRect& trayIcon, const QRect& screen,
                              const QRect& available, const QPoint& pointer)
{
    const int gap = screen.contains(trayIcon) ? kGap : kGapOutsideScreen;
    const int right = available.left() + available.width();
    const int bottom = available.top() + available.height();
    int x = trayIcon.left() - gap - dialog.width();
    int y = trayIcon.top() - gap - dialog.height();
    // Icons at the top of the screen (the usual place of a Linux panel) get
    // the dialog below them instead of off the top edge.
    if (y < available.top())
        y = trayIcon.top() + trayIcon.height() + gap;
    if (trayIcon.isNull()) {
        // No icon position (a status notifier item tells none): at the edge
        // where the panel takes its room from the screen, across from the
        // pointer, which has just clicked the icon there; without a panel at
        // the bottom right.
        const int alongX = pointer.x() - dialog.width() / 2;
        const int alongY = pointer.y() - dialog.height() / 2;
        if (available.top() > screen.top()) {
            x = alongX;
            y = available.top() + kGap;
        } else if (bottom < screen.top() + screen.height()) {
            x = alongX;
            y = bottom - dialog.height() - kGap;
        } else if (available.left() > screen.left()) {
            x = available.left() + kSideMargin;
            y = alongY;
        } else if (right < screen.left() + screen.width()) {
            x = right - kSideMargin - dialog.width();
            y = alongY;
        } else {
            x = right - dialog.width() - kSideMargin;
            y = bottom - dialog.height() - kGap;
        }
    }
    x = std::min(x, right - kSideMargin - dialog.width());
    x = std::max(x, available.left() + kSideMargin);
    y = std::min(y, bottom - dialog.height());
    y = std::max(y, available.top());
    return {x, y};
}

void RoundDialog::PlaceNextTo(const QRect& trayIconGeometry)
{
    iTrayIconGeometry = trayIconGeometry;
    const QPoint pointer = QCursor::pos();
    QScreen* screen =
        QGuiApplication::screenAt(trayIconGeometry.isNull() ? pointer : trayIconGeometry.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    adjustSize();
    move(Placement(frameGeometry().size(), trayIconGeometry, screen->geometry(), screen->availableGeometry(),
                   pointer));
}

void RoundDialog::Reshow()
{
    iLeaveDelay = kLeaveDelayAfterReshow;
    PointerLeft();
}

void RoundDialog::onLeaveTimeout()
{
    iFadeTimer->start(Delays::Scaled(kFadeInterval));
}

void RoundDialog::onOpacityTimeout()
{
    const double opacity = windowOpacity() * kFadeFactor;
    if (opacity > kFadeEnd) {
        setWindowOpacity(opacity);
        return;
    }
    iFadeTimer->stop();
    setWindowOpacity(0.0);
    if (iCloseWhenFaded)
        emit closeDialog();
    else
        hide();
}

void RoundDialog::PointerEntered()
{
    iPointerInside = true;
    if (!iFading)
        return;
    setWindowOpacity(1.0);
    iLeaveTimer->stop();
    iFadeTimer->stop();
    iLeaveDelay = kLeaveDelay;
}

void RoundDialog::PointerLeft()
{
    iPointerInside = false;
    if (!iFading)
        return;
    iFadeTimer->stop();
    iLeaveTimer->start(Delays::Scaled(iLeaveDelay));
}

void RoundDialog::enterEvent(QEnterEvent* event)
{
    PointerEntered();
    QDialog::enterEvent(event);
}

void RoundDialog::leaveEvent(QEvent* event)
{
    PointerLeft();
    QDialog::leaveEvent(event);
}

void RoundDialog::showEvent(QShowEvent* event)
{
    setWindowOpacity(1.0);
    QDialog::showEvent(event);
}

void RoundDialog::hideEvent(QHideEvent* event)
{
    iLeaveTimer->stop();
    iFadeTimer->stop();
    QDialog::hideEvent(event);
}

void RoundDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape closes through the owner, which keeps track of the open dialog.
    if (event->key() == Qt::Key_Escape) {
        emit closeDialog();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RoundDialog::MakeNormalWindow()
{
    iNormalWindow = true;
    iFading = false;
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAttribute(Qt::WA_NoSystemBackground, false);
    setAutoFillBackground(true);
    // Not a dialog type: a window manager keeps transient windows out of its
    // task list, and the owner here is the invisible tray window.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void RoundDialog::closeEvent(QCloseEvent* event)
{
    // The title bar's close button closes through the owner too, as Escape
    // does (the owner cuts the connection before it closes a dialog itself).
    if (iNormalWindow)
        emit closeDialog();
    QDialog::closeEvent(event);
}

void RoundDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !iNormalWindow)
        iDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void RoundDialog::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && !iNormalWindow)
        move(event->globalPosition().toPoint() - iDragOffset);
    QDialog::mouseMoveEvent(event);
}

void RoundDialog::paintEvent(QPaintEvent* event)
{
    if (iNormalWindow) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(path, palette().window());
    painter.setPen(QPen(palette().color(QPalette::Mid), 1.0));
    painter.drawPath(path);
}
