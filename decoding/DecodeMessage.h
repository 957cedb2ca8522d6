#pragma once
// The message decoder: turns one article into a new Message whose body is the
// article's readable text, and writes every encoded file of the article (UU,
// yEnc, base64 MIME parts, BinHex forks, BPST, HTML pages) to the files folder
// of the receiving group. Each file is replaced in the text by one marker line:
// "<< Attached file: NAME (N bytes) >>" for a kept file, "<< Discarded ..." with
// the reason for one that was not kept.
//
// Safe on any thread; several decodes run at once. Shared state is the two
// exclusion counters and the time of the last create-failure notice (atomics).
#include <atomic>
#include <cstdint>

#include "core/eioclass.h"
#include "decoding/DecodeControl.h"

class Message;
class IgBase;

// Files excluded by the group's type settings and deleted for their size; the
// scanner's statistics read them.
extern std::atomic<int32_t> TypeExclusionCount;
extern std::atomic<int32_t> SizeExclusionCount;

// Decodes source (read from its start; only its Subject, From, Date and duplicate
// flags change) for group. checkDuplicates asks for the duplicate checks of the
// decoded files; wholeFile says the article is already a complete file (decoded
// even when its subject names part n of m). Returns a new Message the caller
// releases with MessageRelease, or null: when the header never ends, and when a
// single part of a multipart set is handed to the pending-parts database (then
// source has been handed on or released and the caller must not touch it), and
// when source is a part chain that was aborted (the files of the decode deleted).
Message* DecodeMessage(Message* source, IgBase* group, uint32_t checkDuplicates, int wholeFile);

// --- The scans (return 1 when a further MIME part follows, 0 at the closing
// boundary or the end of the article) ---
// One header block; true when it ended, false when the source ended first.
bool ScanMessageHeader(DecodeControl* dc, bool echo, bool skipBlanks);
int DecodeBody(DecodeControl* dc, const char* boundary);
int DecodeMultipart(DecodeControl* dc, const char* boundary);
int ScanPlainBody(DecodeControl* dc, const char* boundary);
// Takes a Content-* line of a text body as the start of an inline MIME header;
// *more receives DecodeBody's result. False when the line is not taken.
bool ScanInlineMimeHeader(DecodeControl* dc, const char* boundary, int* more);

// --- Finishing a decoded file (every encoding) ---
// Outcomes passed to StoreDecodedFile.
constexpr int kOutcomeTypeFiltered = 0;  // not written: store-files off or type refused
constexpr int kOutcomeKept = 1;
constexpr int kOutcomeTooLarge = 2;
constexpr int kOutcomeTooSmall = 3;
constexpr int kOutcomeDuplicate = 4;
constexpr int kOutcomeNotCreated = 5;  // not written: the file or its folder could not be made

// How BeginDecodedFile went.
constexpr int kFileWriting = 0;        // created; write with WriteDecodedBytes
constexpr int kFileNotKept = 1;        // decode and count the bytes, write nothing
constexpr int kFileCreateFailed = -1;  // notice and log given; the caller falls back to text

// Options of BeginDecodedFile.
constexpr unsigned kFileSubjectNameFirst = 1;  // subject naming before the type test, which then does not count
constexpr unsigned kFileNoTypeCount = 2;       // a refused type does not count in TypeExclusionCount
constexpr unsigned kFileNoSubjectName = 4;     // the caller applied the subject naming already

// Checks at the end of a file.
constexpr int kChecksWithExemptions = 0;  // duplicates; sizes, sparing set members (RAR, PAR, split, TS)
constexpr int kChecksNoExemptions = 1;    // duplicates; every size limit, counted (BinHex forks)
constexpr int kChecksHtml = 2;            // sizes only, not counted (HTML pages)

// A file is written under a partial name in its folder (".vantle-RUN-N.part",
// RUN this run's id) and renamed to its final name, never replacing another
// file, only once it is closed complete: no final name ever holds a partial
// file, and partial files a killed run left are deleted by the next run.
struct DecodedFile
{
    eioclass io;
    int state = kFileNotKept;
    char name[kEioPathSize] = {};        // the name shown: as written, or as cleaned when not written
    char postedName[kEioPathSize] = {};  // the name the post gives, cleaned
    char path[kEioPathSize] = {};        // final full path (taken when the file is finished)
    char storedPath[kEioPathSize] = {};  // path on disk: the partial file while writing, then the final one
    int64_t bytes = 0;                   // decoded bytes, written or not
    bool replacesOwn = false;            // path is the source's own attached file: replaced at the finish
};

// This run's id as it appears in partial file names (16 hex digits).
const char* DecoderRunId();
// Deletes the partial files of earlier runs in folder (at the first decode
// there in this run; later calls do nothing). Files of this run stay.
void CleanPartialFiles(const char* folder);
// Whether name (a file name without folder) is a partial file's name; runId
// (17 bytes, may be null) receives the run it belongs to.
bool IsPartialFileName(const char* name, char* runId);

// Cleans name (taken from the article) into a single safe file name and, when the
// group keeps it, chooses its final name in the message's files folder (a taken
// name gets the first free "-N" before its first '.' unless the file is one of
// the source's own attached files, the same message decoded again, which is
// replaced) and creates the partial file it is written to.
int BeginDecodedFile(DecodeControl* dc, DecodedFile* file, const char* name, unsigned options = 0);
// Counts n decoded bytes (lines lines on the result) and writes them when kept;
// false when the write failed.
bool WriteDecodedBytes(DecodeControl* dc, DecodedFile* file, const void* bytes, int64_t n, int lines = 1);
// Closes the file, runs the checks, renames a kept file to its final name (the
// next free "-N" when that was taken meanwhile) and calls StoreDecodedFile with
// warning (or null). False when the file could not be written whole or renamed:
// it is deleted, the create failure is reported, and the caller falls back to text.
// When the source chain was aborted the file is deleted and nothing more of the
// article is decoded (true, no marker).
bool FinishDecodedFile(DecodeControl* dc, DecodedFile* file, const char* warning, int checks = kChecksWithExemptions);
// Whether the part chain the decode reads was aborted: then every file of the
// decode is deleted, none renamed to its final name.
bool IsSourceAborted(const DecodeControl* dc);
// Closes and deletes a partly written file (the body ended early).
void DiscardDecodedFile(DecodeControl* dc, DecodedFile* file);
// The fallback to text: rewinds the source, skips linesBefore lines and appends every
// remaining line, whole, to the result; nothing more of the article is decoded. An
// aborted source chain is not read again: only the decoding stops.
void ShowTextFrom(DecodeControl* dc, int linesBefore);

// The marker and bookkeeping of one decoded file.
void StoreDecodedFile(DecodeControl* dc, int outcome, const char* name, const char* path, int64_t size,
                      const char* warning);
// True when the file is a duplicate (only the first file of an article is looked up).
// name is recorded; postedName, when given and different (name is then the
// free "-N" name a second copy would be written under), is looked up as well.
bool CheckDuplicateSignature(DecodeControl* dc, const char* name, int64_t size, const unsigned char* digest,
                             const char* postedName = nullptr);
// The group's file-type selection for name; dc may be null.
bool IsFileTypeAccepted(DecodeControl* dc, IgBase* group, const char* name);
// Whether some enabled interest group holding newsgroup would keep the file.
bool AnyGroupWantsFile(const char* name, uint32_t newsgroup);
// At most once in 900 s: tells the user that path cannot be created.
void ReportCreateFailure(const char* path);
