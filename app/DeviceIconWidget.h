#pragma once

#include <QFrame>

class QTimer;

// The frame that shows the device's image, or a busy animation of eleven frames.
class DeviceIconWidget : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kFrameInterval = 83;
    static constexpr int kFrameCount = 11;

    explicit DeviceIconWidget(QWidget* parent = nullptr);

    void StartAnimation();
    void StopAnimation();
    void SetImage(const QString& path);
    // From now on nothing changes the widget.
    void Freeze() { iFrozen = true; }

    bool IsAnimating() const { return iTimer != nullptr; }
    int Frame() const { return iFrame; }
    QString InnerStyleSheet() const;

private slots:
    void onNextFrame();

private:
    QFrame* iInner;
    QTimer* iTimer = nullptr;
    int iFrame = 0;
    bool iFrozen = false;
};
