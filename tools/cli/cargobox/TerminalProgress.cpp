#include "TerminalProgress.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<bool> sInterrupted{false};

extern "C" void OnInterrupt(int)
{
    sInterrupted.store(true);
}

constexpr int kBarWidth = 40;
constexpr qint64 kRedrawMs = 100;

} // namespace

TerminalProgress::TerminalProgress(qint64 total, std::FILE* stream)
    : iTotal(total), iStream(stream), iEnabled(isatty(fileno(stream)) == 1)
{
    iSinceDraw.start();
}

TerminalProgress::~TerminalProgress()
{
    Finish();
}

void TerminalProgress::CatchInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void TerminalProgress::ReportProgress(qint64 bytesRead, qint64)
{
    iDone += bytesRead;
    if (iEnabled && (iSinceDraw.elapsed() >= kRedrawMs || iDone >= iTotal)) {
        Draw();
        iSinceDraw.restart();
    }
}

bool TerminalProgress::IsInterrupted()
{
    return sInterrupted.load();
}

void TerminalProgress::Draw()
{
    const double fraction = iTotal > 0 ? qBound(0.0, double(iDone) / double(iTotal), 1.0) : 1.0;
    const int filled = int(fraction * kBarWidth);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kBarWidth] = '\0';
    std::fprintf(iStream, "\r[%s] %3d%%  %lld / %lld MiB", bar, int(fraction * 100), iDone >> 20,
                 iTotal >> 20);
    std::fflush(iStream);
    iDrawn = true;
}

void TerminalProgress::Finish()
{
    if (iDrawn) {
        std::fputc('\n', iStream);
        std::fflush(iStream);
        iDrawn = false;
    }
}
