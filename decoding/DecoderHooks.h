#pragma once
// What the message decoder asks of services built elsewhere, behind one table so
// that tests install fakes: the duplicate databases, the interest-group walk,
// the MP3 tag reader, the download statistics and the clock of the create
// notice. The defaults are those of a program without duplicate databases or
// tag reader; the group walk goes through core's hooks. The program installs
// its own duplicate databases at start-up.
#include <cstdint>
#include <string>

class IgBase;

// The ID3 fields of a stored MP3 file, in the order the decoder shows them.
class Mp3TagInfo
{
public:
    static constexpr int kFieldCount = 47;
    // The labels, in order ("Title", "Official webpage", ... "Encoding", "Comment").
    static const char* const kLabels[kFieldCount];
    // Index of "Beats per minute", shown only when not "0".
    static constexpr int kBeatsPerMinute = 23;

    // Reads the tags of path (stored in protected storage when encrypted); false
    // when the file has no readable tags.
    bool ReadFile(const char* path, bool encrypted);

    std::string fields[kFieldCount];  // empty when absent
    int64_t fileSize = 0;
};

struct DecoderHooks
{
    bool (*undupCheck)(const char* name, int64_t size, int flags);
    bool (*undupAdd)(const char* name, int64_t size, int flags);
    bool (*undupcrcCheck)(const unsigned char* digest, int flags);
    bool (*undupcrcAdd)(const unsigned char* digest, const char* name, int64_t size, int flags);
    IgBase* (*groupFirst)(bool wait);
    IgBase* (*groupNext)(IgBase* group);
    void (*groupUnlock)(IgBase* group);
    bool (*readMp3Tags)(Mp3TagInfo* info, const char* path, bool encrypted);
    // The duplicate Message-ID database: true when the ID was known for the
    // server; with addWhenNew an unknown one is entered.
    bool (*undupmsgCheck)(const char* messageId, int serverId, bool addWhenNew);
    // One file stored for a subscribed newsgroup, for the download statistics.
    void (*countStoredFile)();
    // Seconds, for the spacing of create-failure notices.
    double (*clock)();
};

// The table in use.
const DecoderHooks& GetDecoderHooks();
// Installs hooks (copied); null restores the defaults.
void InstallDecoderHooks(const DecoderHooks* hooks);
// The defaults, for a test to change one entry.
DecoderHooks DefaultDecoderHooks();
// Forgets the time of the last create-failure notice (tests).
void ResetCreateFailureNotice();
