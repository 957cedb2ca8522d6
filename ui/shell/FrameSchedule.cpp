/*
 * Decides once a second whether the scheduled tagged downloads start or end and whether a round of
 * automatic header fetching is due. The first step compares the hour mask with a flag that the
 * caller keeps between calls, and acts only when the two differ. The second passes a row of
 * refusals, cheap settings first, before it walks the servers. Both reach the rest of the program
 * through hooks, and both take the hour from CurrentLocalHour.
 */
#include "ui/shell/FrameSchedule.h"

#include <climits>
#include <cmath>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "shell/PlaceholdersSettings.h"
#include "transfer/DownloadLog.h"
#include "transfer/sib.h"

namespace {

// The local hour of now; the 0.4 s keeps a tick just before the hour from
// counting as the old one.
int CurrentLocalHour()
{
    // At 13:59:59.7 the day has run 50399.7 s; with 0.4 added, 50400.1 / 3600 floors to 14.
    const double local = GetLocalNow() + 0.4;
    return static_cast<int>(std::fmod(std::floor(local / 3600.0), 24.0));
}

// A newsgroup list loaded less than this long ago is still settling.
constexpr double kListSettleSeconds = 15.0;

}  // namespace

// The flag changes before the hook runs, so each change acts once. Switching the setting off
// inside a scheduled hour also takes the closing path below.
void CheckScheduledDownloads(bool& windowActive, const ScheduleActions& actions)
{
    if (cfg.scheduledTaggedDownloads != 0 && cfg.scheduledHours.Test(CurrentLocalHour())) {
        if (windowActive)
            return;
        windowActive = true;
        if (actions.startTaggedDownload)
            actions.startTaggedDownload();
        return;
    }
    if (!windowActive)
        return;
    windowActive = false;
    if (cfg.scheduledPeriodEndAction != 0) {
        LogDownloadAbort("%s", "CheckScheduledDownloads: Schedule says to abort");
        if (actions.abortDownloads)
            actions.abortDownloads();
    } else if (actions.postScheduleEnded) {
        actions.postScheduleEnded();
    }
}

bool CkAutoGetHeaders(const AutoHeaderSources& sources)
{
    if (cfg.autoHeaderUpdates == 0 || AreDownloadsPaused() || g_Stopping.load() || !IsBackgroundAllowed() ||
        IsDatabaseRebuildRunning() || (sources.isGettingNewsgroups && sources.isGettingNewsgroups()) ||
        (sources.isQuietForBackground && !sources.isQuietForBackground()))
        return false;

    const double now = GetUtcNow();
    const double last = cfg.lastAutoHeaderUpdate;
    const double sinceLast = last > now ? 1e12 : now - last;
    if (sinceLast < static_cast<double>(cfg.autoHeaderMinutes) * 60.0)
        return false;

    const double loaded = sources.newsgroupsLoadedUtc ? sources.newsgroupsLoadedUtc() : 0.0;
    // A missing newsgroupsLoadedUtc hook also gives 0, so no round runs without it.
    if (loaded == 0 || now - loaded < kListSettleSeconds)
        return false;
    // Refusing here leaves the stored time alone, so an overdue round runs as soon as an allowed
    // hour begins.
    if (cfg.autoHeadersInScheduledHours != 0 && !cfg.scheduledHours.Test(CurrentLocalHour()))
        return false;

    for (sib* server = GetSibList(); server != nullptr; server = server->next) {
        if (!server->autoFetch)
            continue;
        // A stale groupVector is rebuilt before the walk, or the loop would use outdated entries.
        if (server->groupVectorStale.load())
            server->BuildGroupVector();
        for (const SibGroupEntry& entry : server->groupVector) {
            igclass* group = sources.findGroup ? sources.findGroup(server->id, entry.newsgroupId) : nullptr;
            if (group != nullptr && group->autoFetchHeaders != 0 && group->headerCountLimit == 0 &&
                sources.fetchHeaders)
                sources.fetchHeaders(group);
        }
    }
    // The time is stored even when no group took part; otherwise the whole walk would repeat every
    // second.
    cfg.lastAutoHeaderUpdate = now;
    cfg.saveNeeded = 1;
    return true;
}
