#pragma once

#include "IProgressReporter.h"
#include "IThreadInterrupt.h"

#include <QElapsedTimer>

#include <cstdio>

// A one-line progress bar on a terminal, and Ctrl+C turned into a clean stop
// so that the report (with the position to resume from) is still printed.
class TerminalProgress : public IProgressReporter, public IThreadInterrupt
{
public:
    TerminalProgress(qint64 total, std::FILE* stream);
    ~TerminalProgress() override;

    void ReportProgress(qint64 bytesRead, qint64 total) override;
    bool IsInterrupted() override;
    void Finish();

    static void CatchInterrupt();

private:
    void Draw();

    qint64 iTotal;
    qint64 iDone = 0;
    std::FILE* iStream;
    bool iEnabled;
    bool iDrawn = false;
    QElapsedTimer iSinceDraw;
};
