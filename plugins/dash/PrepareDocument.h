#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// The card's prepare document, what the job service answers an in-dash
// unit's peek with ("prepare=true"):
//
//   <prepare muid="CARD0001" jobs="2">
//     <remove path="maps/europe/old-roads.dat"/>
//   </prepare>
//
// The card is prepared with it before the jobs are written: every listed
// file is taken off the card. The document is untrusted: at most kMaxSize
// bytes and kMaxRemovals paths, each one a plain path below the card's root
// and outside the program's own "system" folder and the user's "personal"
// one (favourites, points: only the user removes those); other paths are
// dropped.
class PrepareDocument
{
public:
    static constexpr qint64 kMaxSize = 64 * 1024;
    static constexpr int kMaxRemovals = 1000;

    QStringList removals;

    // nullopt when the bytes are no prepare document.
    static std::optional<PrepareDocument> Parse(const QByteArray& bytes);
};
