#include "decoding/DecoderHooks.h"

#include <mutex>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "transfer/OnlineStats.h"

const char* const Mp3TagInfo::kLabels[kFieldCount] = {"Title",
                                                      "Official webpage",
                                                      "Commercial webpage",
                                                      "Category",
                                                      "Subtitle",
                                                      "Album",
                                                      "Original album",
                                                      "Track",
                                                      "Part",
                                                      "Set subtitle",
                                                      "ISRC",
                                                      "Artist",
                                                      "Artist webpage",
                                                      "Group",
                                                      "Conductor",
                                                      "Interpreted by",
                                                      "Original artist",
                                                      "Lyricist",
                                                      "Original lyricist",
                                                      "Composer",
                                                      "Credits",
                                                      "People involved",
                                                      "Encoded by",
                                                      "Beats per minute",
                                                      "Length",
                                                      "Key",
                                                      "Language",
                                                      "Genre",
                                                      "Mood",
                                                      "Copyright",
                                                      "Copyright webpage",
                                                      "Payment webpage",
                                                      "Produced notice",
                                                      "Published by",
                                                      "Publisher's webpage",
                                                      "File owner",
                                                      "File webpage",
                                                      "Internet radio station",
                                                      "Radio station webpage",
                                                      "Internet radio station owner",
                                                      "Original filename",
                                                      "Encoding date",
                                                      "Original release date",
                                                      "Recording date",
                                                      "Release date",
                                                      "Encoding",
                                                      "Comment"};

namespace {

// Until the program installs the duplicate databases no file is known as a
// duplicate and nothing is kept.
bool NoKnownName(const char*, int64_t, int) { return false; }
bool KeepNoName(const char*, int64_t, int) { return true; }
bool NoKnownDigest(const unsigned char*, int) { return false; }
bool KeepNoDigest(const unsigned char*, const char*, int64_t, int) { return true; }
// The group walk is core's question.
IgBase* FirstGroup(bool wait) { return GetCoreHooks().FirstGroup(wait); }
IgBase* NextGroup(IgBase* group) { return GetCoreHooks().NextGroup(group); }
void UnlockGroup(IgBase* group) { GetCoreHooks().UnlockGroup(group); }

// The tag reader of the media work is not in the program yet: no file has tags.
bool NoMp3Tags(Mp3TagInfo*, const char*, bool) { return false; }
// Without the group model's database no Message-ID is known.
bool NoKnownMessageId(const char*, int, bool) { return false; }
// The download statistics count stored files once they exist.
// A stored file counts in the download statistics.
void CountFileInStatistics() { GetOnlineStats().CountFile(); }

std::mutex g_hooksLock;
DecoderHooks g_hooks = DefaultDecoderHooks();

}  // namespace

DecoderHooks DefaultDecoderHooks()
{
    DecoderHooks hooks{};
    hooks.undupCheck = NoKnownName;
    hooks.undupAdd = KeepNoName;
    hooks.undupcrcCheck = NoKnownDigest;
    hooks.undupcrcAdd = KeepNoDigest;
    hooks.groupFirst = FirstGroup;
    hooks.groupNext = NextGroup;
    hooks.groupUnlock = UnlockGroup;
    hooks.readMp3Tags = NoMp3Tags;
    hooks.undupmsgCheck = NoKnownMessageId;
    hooks.countStoredFile = CountFileInStatistics;
    hooks.clock = GetUtcNow;
    return hooks;
}

const DecoderHooks& GetDecoderHooks() { return g_hooks; }

void InstallDecoderHooks(const DecoderHooks* hooks)
{
    // Installed by tests and at start-up, never while a decode runs.
    std::lock_guard<std::mutex> hold(g_hooksLock);
    g_hooks = hooks ? *hooks : DefaultDecoderHooks();
}

bool Mp3TagInfo::ReadFile(const char* path, bool encrypted)
{
    return GetDecoderHooks().readMp3Tags(this, path, encrypted);
}
