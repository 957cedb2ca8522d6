#pragma once
// The main frame's once-a-second schedule steps: the scheduled download of
// tagged messages and the automatic header fetch of subscribed newsgroups.
// Both read the clock through core's clock sources, so tests set the time.
#include <functional>

class igclass;

// What the scheduled-download step does through the frame.
struct ScheduleActions
{
    std::function<void()> startTaggedDownload;  // as menu command 32864
    std::function<void()> abortDownloads;       // AbortDownloads, thorough
    std::function<void()> postScheduleEnded;    // command 0x3F5 (id 1000) to the message list
};

// The scheduled downloads: windowActive is the frame's schedule-window flag.
// At the first second of a scheduled hour the tagged download starts; at the
// first second of an unscheduled hour the downloads are aborted (setting
// 396 on, logged) or the message list is told that the schedule ended.
void CheckScheduledDownloads(bool& windowActive, const ScheduleActions& actions);

// What the automatic header fetch asks of the rest of the program.
struct AutoHeaderSources
{
    std::function<bool()> isGettingNewsgroups;
    std::function<bool()> isQuietForBackground;
    // UTC time the newsgroup list finished loading; 0 before.
    std::function<double()> newsgroupsLoadedUtc;
    // The subscribed-newsgroup group of (server, newsgroup), or null.
    std::function<igclass*(int serverId, int newsgroupId)> findGroup;
    // Fetches all new headers of the group (count 2147483647, automatic).
    std::function<void(igclass* group)> fetchHeaders;
};

// CkAutoGetHeaders: when the automatic fetch is on, nothing is paused or
// stopping, background work is allowed and the system is quiet, the interval
// (setting 452, minutes) has passed since the last fetch (453; a time in the
// future counts as long ago), the newsgroup list was loaded at least 15 s
// ago and the hour mask (451) allows this hour: every server marked for
// automatic fetching fetches the new headers of its subscribed newsgroups
// that take part, and the time is stored. True when a fetch round ran.
bool CkAutoGetHeaders(const AutoHeaderSources& sources);
