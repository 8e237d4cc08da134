#include "AnswerLimits.h"

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr int kSecond = 1000;

struct Row
{
    AnswerKind kind;
    const char* name;
    AnswerLimit limit;
};

// One row per kind; docs/security.md lists the same figures.
constexpr Row kRows[] = {
    {AnswerKind::Default, "default", {1 * kMiB, 30 * kSecond, 120 * kSecond}},
    // A unit on the USB link answers at once; one that trickles would hold
    // every later request to it back.
    {AnswerKind::DeviceDocument, "device document", {1 * kMiB, 10 * kSecond, 30 * kSecond}},
    {AnswerKind::ConfigurationFeed, "configuration feed", {8 * kMiB, 30 * kSecond, 120 * kSecond}},
    {AnswerKind::JobDocument, "job document", {4 * kMiB, 30 * kSecond, 120 * kSecond}},
    {AnswerKind::NewItemsCount, "new-items count", {256 * kKiB, 30 * kSecond, 60 * kSecond}},
    {AnswerKind::DeviceTypes, "device types", {256 * kKiB, 30 * kSecond, 60 * kSecond}},
    {AnswerKind::Traffic, "traffic", {1 * kMiB, 30 * kSecond, 60 * kSecond}},
    {AnswerKind::MenuIcon, "menu icon", {1 * kMiB, 30 * kSecond, 60 * kSecond}},
    {AnswerKind::UpdateSignature, "update signature", {4 * kKiB, 30 * kSecond, 60 * kSecond}},
    {AnswerKind::ErrorReport, "error report", {64 * kKiB, 30 * kSecond, 60 * kSecond}},
    {AnswerKind::Translation, "translation", {16 * kMiB, 30 * kSecond, 300 * kSecond}},
    {AnswerKind::Probe, "probe", {64 * kKiB, 10 * kSecond, 30 * kSecond}},
};

const Row& RowOf(AnswerKind kind)
{
    for (const Row& row : kRows)
        if (row.kind == kind)
            return row;
    return kRows[0];
}

} // namespace

AnswerLimit AnswerLimits::For(AnswerKind kind)
{
    return RowOf(kind).limit;
}

const char* AnswerLimits::Name(AnswerKind kind)
{
    return RowOf(kind).name;
}
