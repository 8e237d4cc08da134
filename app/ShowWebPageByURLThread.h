#pragma once

#include "RegisteredThread.h"

#include <QUrl>

// Opens one page in the user's browser on a thread of its own, so that a
// browser that is slow to start doesn't hold up the program.
class ShowWebPageByURLThread : public RegisteredThread
{
    Q_OBJECT

public:
    ShowWebPageByURLThread(const QUrl& url, QObject* parent = nullptr);

protected:
    void run() override;

private:
    QUrl iUrl;
};
