#pragma once
// The archive record: the text form in which a stored message is appended to
// an archive or saved-text file, and what the list's runs of archive writes,
// moves and attachment saves came to.
//
// A record is an optional header (CR LF, 24 '=', "  Archived <date>  ", 24
// '=', CR LF), the body in lines of at most 80 characters each ended by CR LF,
// and a final CR LF. Texts are bytes of the program's 8-bit character set.
#include <cstdint>
#include <string>
#include <vector>

struct Md;

// The archived mark of a message (descriptor and stored record).
constexpr uint32_t kStatusArchived = 0x800;
// Body lines are cut at this width.
constexpr int kArchiveLineWidth = 80;

// The choices of the archive commands.
constexpr int kArchiveSelected = 0;    // the selected rows
constexpr int kArchiveUnarchived = 1;  // every message with a body not yet archived
constexpr int kArchiveWithBodies = 2;  // every message with a body

// Appends the header item for the local time localNow.
void AppendArchiveHeader(double localNow, std::string* out);
// Appends the body item of text (null: empty) and the end item: trailing CR,
// LF and blanks removed, then lines of at most 80 characters (a line that
// reaches 80 ends after its last character below '0' past position 60, else
// at 80; trailing blanks of a line dropped; one CR and then one LF of the text
// skipped after a line), each followed by CR LF; then CR LF.
void AppendArchiveBody(const char* text, std::string* out);

// The messages one archive command writes.
struct ArchiveMessages
{
    std::vector<Md*> messages;
};

// What writing records to one file came to.
struct ArchiveRun
{
    int written = 0;      // records written whole (and marked archived)
    bool failed = false;  // a write, or closing the file, failed: the run stopped there
    int error = 0;        // the system's error number of the failure (0 unknown)
};

// The final status text of a run: on success successFormat with the count
// written (%d); on a failure "<action> failed after <n> messages: <reason>".
std::string ArchiveRunText(const ArchiveRun& run, const char* successFormat, const char* action);

// What saving the attachments of the selected messages came to.
struct AttachmentSaveRun
{
    int messages = 0;                 // messages whose files were all saved
    int saved = 0;                    // files saved
    bool stopped = false;             // the progress stopped the run
    std::vector<std::string> failed;  // the files that were not saved (their names)
};

// Progress of a long list pass, shown by the window (a meter, a wait box).
struct ListProgress
{
    virtual ~ListProgress() = default;
    // The pass begins with total steps (a wait box: shown).
    virtual void Begin(int total) { (void)total; }
    // done steps are finished; false stops the pass (Cancel).
    virtual bool Step(int done)
    {
        (void)done;
        return true;
    }
    // The pass ended (a wait box: closed).
    virtual void End() {}
};
