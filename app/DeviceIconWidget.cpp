#include "DeviceIconWidget.h"

#include <QTimer>
#include <QVBoxLayout>

DeviceIconWidget::DeviceIconWidget(QWidget* parent) : QFrame(parent), iInner(new QFrame(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iInner);
    iInner->setObjectName(QStringLiteral("frameDeviceIconInner"));
}

QString DeviceIconWidget::InnerStyleSheet() const
{
    return iInner->styleSheet();
}

void DeviceIconWidget::StartAnimation()
{
    if (iFrozen || iTimer)
        return;
    iTimer = new QTimer(this);
    connect(iTimer, &QTimer::timeout, this, &DeviceIconWidget::onNextFrame);
    iTimer->start(kFrameInterval);
    onNextFrame();
}

void DeviceIconWidget::StopAnimation()
{
    if (iFrozen || !iTimer)
        return;
    iTimer->stop();
    delete iTimer;
    iTimer = nullptr;
}

void DeviceIconWidget::SetImage(const QString& path)
{
    if (iFrozen)
        return;
    StopAnimation();
    iInner->setStyleSheet(QStringLiteral("QFrame{ border-width: 0; border-image: none; background-image: "
                                         "url(%1);background-repeat: no-repeat;background-position: top;}")
                              .arg(path));
}

void DeviceIconWidget::onNextFrame()
{
    iFrame = iFrame >= kFrameCount ? 1 : iFrame + 1;
    iInner->setStyleSheet(
        QStringLiteral(
            "QFrame{ border-width: 0; border-image: none; background-image: "
            "url(:/images/busy/Busy_%1.png);background-repeat: no-repeat;background-position: center;}")
            .arg(iFrame, 2, 10, QLatin1Char('0')));
}
