#pragma once
// Message: the in-memory form of one article or e-mail: its header fields, the
// flags and counters of its record in a message base, the files saved from it
// and its body. The body lives in chunks of the message memory cache and spills
// to "<data>/Temp/<n>.tmp" when the chunks run out. A Message can also head a
// chain of part Messages that one thread links while another reads the head as
// one continuous article.
//
// Messages come only from MessageGet and go back only through MessageRelease;
// nobody creates or deletes one directly. A Message is used by one thread at a
// time, except a chain head, which a producer (LinkMulti) and a reader
// (NextPart, ReadLine) share through its chain lock "MessageCS".
//
// Body lengths and positions are 64-bit; the record's 32-bit length fields are
// the message base's business.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/ManualEvent.h"
#include "core/MemCache.h"
#include "core/NamedLock.h"

// Sizes of the fixed text fields, terminator included.
constexpr int kMsgSubjectSize = 600;
constexpr int kMsgFromSize = 152;
constexpr int kMsgFromKeep = 149;  // characters of From kept
constexpr int kMsgMessageIdSize = 120;
constexpr int kMsgReferencesSize = 804;
constexpr int kMsgReferencesKeep = 799;  // characters of References kept
constexpr int kMsgNewsgroupSize = 100;
constexpr int kMsgTag45Size = 400;
constexpr int kMsgSearchTextSize = 100;
constexpr int kMsgPathSize = 400;  // saved-file paths and the spill path
constexpr int kMsgFileBufferSize = 4096;

// Pool limits.
constexpr int kMaxMessagesInUse = 500000;  // MessageGet waits beyond this many
constexpr int kMaxMessagesPooled = 3000;   // a release is pooled while no more are pooled
// Per-Message chunk limit before and after SetMessageCacheLimits.
constexpr int64_t kDefaultMessageChunkLimit = 5000000;
constexpr int64_t kConfiguredMessageChunkLimit = 100000000;
// A producer waits while this many linked parts are not yet consumed.
constexpr int kMaxPendingParts = 50;

// One file saved from a Message (memory type "maf").
struct MsgAttachedFile
{
    MsgAttachedFile* next;
    char path[kMsgPathSize];
};

class Message
{
public:
    // --- Writing the body ---
    // Appends count bytes. 0 on success; 1 when the bytes that did not fit in
    // memory could not be put in the spill file (only bytes kept are counted in
    // the body length). Null or empty input does nothing and returns 0.
    int Append(const void* bytes, int64_t count);
    // Appends a NUL-terminated text (null does nothing).
    int AppendString(const char* text);
    // Ends writing and rewinds for reading (parts of a head too).
    void EndWrite();

    // --- Reading the body ---
    // Starts reading again at the first byte; for a head, at the first part's header.
    void Rewind();
    // Copies up to count body bytes; 0 at the end.
    int64_t Read(void* buffer, int64_t count);
    // The next body byte, or -1 at the end of the body or when the spill file
    // cannot be read.
    int GetChar();
    // The whole body in a new NUL-terminated block of body length + extra + 1
    // bytes (memory type "msgbuf"); the caller frees it with memfree.
    char* GetText(int64_t extra);
    // The next line, LF included when there is room, cut to size - 1
    // characters (the rest of the line is dropped) and always terminated.
    // Returns the characters stored; 0 at the end. A chain head reads its parts
    // as one article.
    int ReadLine(char* buffer, int size);
    // The same, but the rest of a line cut to size - 1 characters is kept:
    // *cut tells whether some of the line is still unread, and ReadLineRest
    // gives it. The next read of any other kind drops what is left of it.
    int ReadLine(char* buffer, int size, bool* cut);
    // Up to count more bytes of the line the last ReadLine(..., cut) cut, its
    // LF included; *ended is set once the line's end (or the body's) is reached.
    // 0 with *ended set when nothing of that line is left.
    int64_t ReadLineRest(char* buffer, int64_t count, bool* ended);
    // A chain head inside its encoded data: up to count bytes of the current
    // part's lines, exactly the bytes ReadLine(buffer, size, cut) and
    // ReadLineRest would give for them one line at a time, so that a reader
    // may take whole runs of lines at once. 0 when the next line must come
    // through ReadLine (the part has ended, or the reader is not inside
    // encoded data).
    int64_t ReadChainData(char* out, int64_t count, int size);
    // Chain reader steps over the current part.
    int ReadPartLine(char* buffer, int size);
    int SkipPartHeader(char* buffer, int size);
    // The body length in bytes.
    int64_t GetSize() const { return m_bodyLength; }

    // --- Disposing of the body ---
    // Drops the body (chunks, spill file) so the Message can be written again.
    void Deletebody();
    // Deletes the spill file and frees the saved-file list (a failed download).
    void MsgCleanup();
    // Deletes every saved file named in the list, the list and the spill file.
    void AbortMessage();
    // Writes the whole Message as text to "<data>/Messages/<message number>.tmp";
    // nothing when the file cannot be created.
    void Store();

    // --- Part chains ---
    // Links part (owned by the chain from now on) after the last part; waits
    // while kMaxPendingParts parts are unconsumed. An ended or aborted head
    // releases the part at once.
    void LinkMulti(Message* part, int index);
    // Moves the reader to the next part, waiting for it; the consumed part is
    // released. Null at the end of the chain or once it is aborted.
    Message* NextPart();
    void EndChain();
    void AbortChain();
    bool IsAborted() const { return m_aborted.load(std::memory_order_acquire); }
    bool IsChain() const { return m_isChain.load(std::memory_order_acquire); }
    Message* GetCurrentPart() const { return m_currentPart.load(std::memory_order_acquire); }
    // Linked parts not yet consumed by the reader.
    int GetPendingParts() const { return m_pendingParts.load(std::memory_order_acquire); }

    // --- Text operations ---
    // Appends one part's text to this Message; the four flags are kept by the
    // caller for the whole multipart set. Lines are copied whole.
    void AppendMessage(Message* source, int index, bool first, int* begin, int* mime, int* yenc, int* binhex);
    // A new header-only Message (from MessageGet) with this Message's fields and
    // header lines; the caller releases it.
    Message* CloneHeaders();
    // Replaces the attached-file line and the saved-file entries naming the old
    // file with the new name.
    void RenameAttachedFile(const char* oldPath, const char* newPath);
    // Fills Subject, From, date, Message-ID, References, bytes and lines from
    // one overview line.
    void SetFromOverview(const char* line);
    // Appends the "X-Mailer:" header line.
    void AddXMailer();

    // --- Fields ---
    uint32_t GetSerialNumber() const { return m_serial; }
    void SetGroupNumber(int32_t group) { m_group = group; }
    int32_t GetGroupNumber() const { return m_group; }
    // Null gives an empty text; at most 599 characters.
    void SetSubject(const char* text);
    // Copies at most 599 characters (and at most size - 1).
    void GetSubject(char* out, int size = kMsgSubjectSize) const;
    const char* Subject() const { return m_subject; }
    void SetFrom(const char* text);
    void GetFrom(char* out, int size) const;
    const char* From() const { return m_from; }
    void SetMessageId(const char* text);
    void GetMessageId(char* out, int size = kMsgMessageIdSize) const;
    const char* MessageId() const { return m_messageId; }
    // Keeps the tail of a long text from its first "<" within the last 799 characters.
    void SetReferences(const char* text);
    const char* References() const { return m_references; }
    void SetNewsgroupName(const char* text);
    const char* NewsgroupName() const { return m_newsgroupName; }
    void SetTag45Text(const char* text);
    const char* Tag45Text() const { return m_tag45Text; }
    void SetSearchText1(const char* text);  // tag 23
    const char* SearchText1() const { return m_searchText1; }
    void SetSearchText2(const char* text);  // tag 24
    const char* SearchText2() const { return m_searchText2; }
    // Copies of the texts; null (and, for the sub-folder, empty) clears.
    void SetMessageIdList(const char* text);
    const char* GetMessageIdList() const { return m_idList1; }
    void SetMessageIdList2(const char* text);
    const char* GetMessageIdList2() const { return m_idList2; }
    void SetSubFolder(const char* text);
    const char* GetSubFolder() const { return m_subFolder; }

    void SetArticleNumber(int64_t number) { m_articleNumber = number; }
    int64_t GetArticleNumber() const { return m_articleNumber; }
    void SetDate(double date) { m_date = date; }
    double GetDate() const { return m_date; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetFlags() const { return m_flags; }
    void SetRecord(int32_t record) { m_record = record; }
    // The record address or message number; 0 takes the next value of id counter 2.
    int32_t GetRecord();

    void SetBytes(int32_t bytes) { m_bytes = bytes; }
    void AddBytes(int32_t bytes) { m_bytes += bytes; }
    // Stores -1 when unknown is positive, else bytes.
    void SetBytesOrUnknown(int32_t bytes, int unknown) { m_bytes = unknown > 0 ? -1 : bytes; }
    int32_t GetBytes() const { return m_bytes; }
    void SetLines(int32_t lines) { m_lines = lines; }
    void AddLines(int32_t lines) { m_lines += lines; }
    void SetLinesOrUnknown(int32_t lines, int unknown) { m_lines = unknown > 0 ? -1 : lines; }
    int32_t GetLines() const { return m_lines; }
    // Own value plus that of every linked part.
    int64_t GetTotalBytes();
    int64_t GetTotalLines();

    void SetHeaderOnly(bool on) { m_headerOnly = on; }
    bool IsHeaderOnly() const { return m_headerOnly; }
    void SetSecureErase(bool on) { m_secureErase = on; }
    bool IsSecureErase() const { return m_secureErase; }

    // Appends a saved file (path cut to 399 characters), adds size, sets flag 0x2000.
    void AddAttachedFile(const char* path, double size);
    // Copies the n-th path (0-based); 0 when found, 1 when there is none (out untouched).
    int GetAttachedFile(int n, char* out, int size = kMsgPathSize) const;
    int CountAttachedFiles() const;
    double GetAttachedFileSize() const { return m_savedFileSize; }
    const MsgAttachedFile* GetAttachedFiles() const { return m_savedFirst; }

    void SetPartsExpected(int32_t n) { m_partsExpected = n; }
    int32_t GetPartsExpected() const { return m_partsExpected; }
    void SetPartsPresent(int32_t n) { m_partsPresent = n; }
    int32_t GetPartsPresent() const { return m_partsPresent; }
    void SetPartFlags(uint32_t flags) { m_partFlags = flags; }  // tag 52
    uint32_t GetPartFlags() const { return m_partFlags; }
    void SetTag21(int32_t value) { m_tag21 = value; }
    int32_t GetTag21() const { return m_tag21; }
    void SetTag47(int32_t value) { m_tag47 = value; }
    int32_t GetTag47() const { return m_tag47; }
    void SetSearchDouble(double value) { m_searchDouble = value; }  // tags 22 and 49
    double GetSearchDouble() const { return m_searchDouble; }
    void SetSearchInteger(int32_t value) { m_searchInteger = value; }  // tag 25
    int32_t GetSearchInteger() const { return m_searchInteger; }
    void SetAccessionToAssign(int32_t n) { m_accessionToAssign = n; }
    int32_t GetAccessionToAssign() const { return m_accessionToAssign; }
    void SetMultipartLink(int32_t link) { m_multipartLink = link; }
    int32_t GetMultipartLink() const { return m_multipartLink; }
    void SetCrosspostCount(int32_t n) { m_crosspostCount = n; }
    int32_t GetCrosspostCount() const { return m_crosspostCount; }
    void SetFileStored(bool on) { m_fileStored = on; }
    bool IsFileStored() const { return m_fileStored; }
    // A file of the decode could not be written whole (its disk was full): the
    // Message lacks it and must not be stored as if it were complete.
    void SetFileLost(bool on) { m_fileLost = on; }
    bool IsFileLost() const { return m_fileLost; }
    // The end-of-pass marker: an empty Message that a scan pass queues behind
    // its last article to tell the message-processing worker the pass is over.
    void SetEndOfPass(bool on) { m_endOfPass = on; }
    bool IsEndOfPass() const { return m_endOfPass; }
    // The Message was put together from the parts of a multipart post.
    void SetCombined(bool on) { m_combined = on; }
    bool IsCombined() const { return m_combined; }
    void SetPartial(bool on) { m_partial = on; }
    bool IsPartial() const { return m_partial; }
    void SetDecoderFlagA(bool on) { m_decoderFlagA = on; }
    bool GetDecoderFlagA() const { return m_decoderFlagA; }
    void SetDecoderFlagB(bool on) { m_decoderFlagB = on; }
    bool GetDecoderFlagB() const { return m_decoderFlagB; }
    void SetDuplicateFlags(uint32_t flags) { m_duplicateFlags = flags; }
    void OrDuplicateFlags(uint32_t flags) { m_duplicateFlags |= flags; }
    uint32_t GetDuplicateFlags() const { return m_duplicateFlags; }

    // The spill file's path; empty while the body is all in memory.
    const char* GetTempPath() const { return m_tempPath ? m_tempPath : ""; }
    bool HasSpillFile() const { return m_tempFile >= 0; }
    // Body bytes held in memory chunks.
    int64_t GetChunkBytes() const { return m_chunks.GetLength(); }

private:
    friend class MsgList;  // links queued Messages through m_queueNext
    friend Message* MessageGet(int32_t group);
    friend void MessageRelease(Message* message);
    friend void MessageFreeAll();

    explicit Message(int32_t group);
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    void Reset(int32_t group);
    // Frees what the Message holds (spill file, lists, texts, chain links). Only
    // on a live Message: the pool never hands a freed one here.
    void ReleaseResources();
    bool CreateTempFile();
    void CloseAndDeleteTempFile(const char* closeLabel);
    int FlushFileBuffer();
    int FillFileBuffer();
    void FreeAttachedFiles();
    // The next body byte (chunks, then spill file), or -1 at the end.
    int NextByte();
    // A whole line of any length into line (LF included); false at the end.
    bool ReadWholeLine(std::string& line);
    // Body bytes up to and including the next LF, at most n; *found tells
    // whether the LF was reached. 0 at the end of the body.
    int64_t ReadThroughLineEnd(char* out, int64_t n, bool* found);
    // Rewinds the Message's own body, not its chain.
    void RewindBody();
    int ReadPlainLine(char* buffer, int size);
    // ReadPlainLine keeping the rest of a cut line for ReadLineRest (m_restPending).
    int ReadPlainPiece(char* buffer, int size);
    // Drops the unread rest of a cut line, if any.
    void DropLineRest();
    int ReadChainLine(char* buffer, int size);
    // Appends a line and counts it in lines and bytes.
    void AppendCounted(const char* line, int64_t length);
    void DropOwnBody();
    // Unlinks part from this head's list. Chain lock held.
    void UnlinkPart(Message* part);
    void ReleaseConsumedPart(Message* part);

    Message* m_poolNext = nullptr;
    Message* m_queueNext = nullptr;  // the next Message of the hand-off queue holding this one
    uint32_t m_serial = 0;
    bool m_writeFinished = false;
    ManualEvent m_partAdded;
    ManualEvent m_partConsumed;
    NamedLock m_chainLock{"MessageCS"};
    bool m_hasBeenRead = false;
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_isChain{false};
    std::atomic<int> m_pendingParts{0};
    Message* m_owner = nullptr;
    Message* m_firstPart = nullptr;  // head: the first linked part not yet consumed
    Message* m_nextPart = nullptr;   // part: the next part of its head
    Message* m_lastPart = nullptr;
    std::atomic<Message*> m_currentPart{nullptr};
    bool m_onFirstPart = true;  // the reader has not left the first part yet
    bool m_inHeader = true;
    bool m_beginEmitted = false;
    bool m_mimeSeen = false;
    bool m_yencSeen = false;
    bool m_uuSeen = false;
    bool m_binhexSeen = false;
    // The MIME chain reader's last lines: a run of header fields, and whether the
    // run holds a MIME header (then the empty line after it ends an enclosed header).
    bool m_inFieldRun = false;
    bool m_mimeFieldRun = false;
    // A UU data line the chain reader holds back behind the begin line it made.
    char* m_heldLine = nullptr;
    char m_signature[4] = {};
    int m_tempFile = -1;
    bool m_atEnd = false;
    bool m_restPending = false;       // the last line read was cut: its rest is unread
    bool m_bufferForReading = false;  // the file buffer holds read bytes, never flushed
    int64_t m_fileBytes = 0;          // bytes written to the spill file
    int64_t m_fileReadOffset = 0;     // next spill-file byte to fill the buffer from
    ChunkChain m_chunks;
    char m_fileBuffer[kMsgFileBufferSize];
    int m_bufferBytes = 0;
    int m_bufferPosition = 0;
    int32_t m_group = 0;
    int64_t m_bodyLength = 0;
    int64_t m_readPosition = 0;
    int32_t m_crosspostCount = 0;
    MsgAttachedFile* m_savedFirst = nullptr;
    MsgAttachedFile* m_savedLast = nullptr;
    double m_savedFileSize = 0;
    double m_date = 0;
    char m_subject[kMsgSubjectSize] = {};
    char m_from[kMsgFromSize] = {};
    char* m_tempPath = nullptr;
    int32_t m_record = 0;
    char m_messageId[kMsgMessageIdSize] = {};
    char m_references[kMsgReferencesSize] = {};
    int64_t m_articleNumber = 0;
    int32_t m_accessionToAssign = 0;
    int32_t m_multipartLink = 0;
    uint32_t m_flags = 0;
    uint32_t m_partFlags = 0;
    int32_t m_partsExpected = 0;
    int32_t m_partsPresent = 0;
    int32_t m_lines = 0;
    int32_t m_tag21 = -1;
    int32_t m_bytes = 0;
    bool m_headerOnly = false;
    bool m_fileStored = false;
    bool m_fileLost = false;
    bool m_endOfPass = false;
    bool m_combined = false;
    int32_t m_tag47 = 0;
    bool m_partial = false;
    bool m_decoderFlagA = false;
    bool m_decoderFlagB = false;
    bool m_secureErase = false;
    double m_searchDouble = 0;
    int32_t m_searchInteger = 0;
    char m_searchText1[kMsgSearchTextSize] = {};
    char m_searchText2[kMsgSearchTextSize] = {};
    char m_newsgroupName[kMsgNewsgroupSize] = {};
    char m_tag45Text[kMsgTag45Size] = {};
    uint32_t m_duplicateFlags = 0;
    char* m_idList1 = nullptr;
    char* m_idList2 = nullptr;
    char* m_subFolder = nullptr;
};

// --- The pool ---
// A reset Message of that group; the caller owns it until MessageRelease.
// Waits while kMaxMessagesInUse are in use and none is pooled. Null when no
// memory can be had for a new one.
Message* MessageGet(int32_t group);
// Gives a Message back (null is ignored; so is a pointer the pool did not hand
// out or already took back, which is logged as an error).
void MessageRelease(Message* message);
// Destroys every pooled Message (shutdown, memory report).
void MessageFreeAll();

// Sets up the message memory cache (50,000,000 bytes, at most 500,000,000,
// growing by 40,000,000, chunks of 131,072) and raises the per-Message chunk
// limit to 100,000,000 for Messages made from then on. Returns whether the
// first block was allocated (true when the cache was already set up).
bool SetMessageCacheLimits();
// The program's message memory cache.
MemCache& GetMessageCache();

// Counters of the pool for the statistics display.
struct MessagePoolStatistics
{
    int inUse;
    int pooled;
    int alive;
    int partsInChains;
    int64_t spillFilesCreated;
    int64_t finishedBodies;  // starts at 1
    double finishedBytes;
    int64_t largestBody;
};
MessagePoolStatistics GetMessagePoolStatistics();
// Parts linked into chains and not yet consumed, program-wide.
int GetPartsHeldInChains();

// True for a UU data line (first character, no lower-case letters, length
// matching the count the first character gives).
bool IsUuLine(const char* line);

// --- Test seams ---
// Messages constructed from now on take their chunks from cache (null: the
// program's one) with the given limit. Call MessageFreeAll first so pooled
// Messages do not keep the old pool.
void SetMessageMemoryCache(MemCache* cache);
void SetMessageChunkLimit(int64_t limit);
// The next spill file tries number value + 1.
void SetSpillFileCounter(uint32_t value);
