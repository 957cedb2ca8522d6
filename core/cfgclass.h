#pragma once
// cfgclass: every setting of the program in one global object, `cfg`, kept in
// "Vantle.cfg" in the data folder as one TIO record list (server records first,
// then the settings in the order of the tag table, then the dial-up logons).
//
// Any code reads a setting straight from the object (`cfg.ioTimeoutSeconds`)
// and, after changing one, sets `cfg.saveNeeded`. Numbers are relaxed atomics
// and texts are copied in and out under a small lock, so a worker may read a
// setting while the window thread changes it. Only LoadConfig and SaveConfig
// take the configuration lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/Threads.h"

// ---- Setting values ---------------------------------------------------------

// A 32-bit integer or flag setting.
class CfgInt
{
public:
    constexpr CfgInt() = default;
    CfgInt(const CfgInt&) = delete;
    operator int32_t() const { return m_value.load(std::memory_order_relaxed); }
    CfgInt& operator=(int32_t value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    CfgInt& operator=(const CfgInt& other) { return *this = static_cast<int32_t>(other); }
    int32_t Get() const { return *this; }

private:
    std::atomic<int32_t> m_value{0};
};

// A double setting, or a time value in UTC (0 = never).
class CfgDouble
{
public:
    constexpr CfgDouble() = default;
    CfgDouble(const CfgDouble&) = delete;
    operator double() const { return m_value.load(std::memory_order_relaxed); }
    CfgDouble& operator=(double value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    CfgDouble& operator=(const CfgDouble& other) { return *this = static_cast<double>(other); }
    double Get() const { return *this; }

private:
    std::atomic<double> m_value{0.0};
};

// A text setting in a fixed buffer: at most Size() - 1 characters are kept.
// Reads and writes copy under one lock shared by every text setting.
class CfgTextBase
{
public:
    CfgTextBase(const CfgTextBase&) = delete;
    CfgTextBase& operator=(const CfgTextBase&) = delete;

    // Null counts as empty; longer texts are cut.
    void Set(const char* text);
    // Copies at most size - 1 characters and a terminator.
    void CopyTo(char* out, int size) const;
    std::string Get() const;
    bool IsEmpty() const;
    bool Equals(const char* text) const;
    int Size() const { return m_size; }

protected:
    constexpr CfgTextBase(char* buffer, int size) : m_buffer(buffer), m_size(size) {}

private:
    char* m_buffer;
    int m_size;
};

template <int N>
class CfgText : public CfgTextBase
{
public:
    constexpr CfgText() : CfgTextBase(m_text, N) {}

private:
    char m_text[N] = {};
};

// A text of any length in its own allocation (memory type given at
// construction), or none. Absent and empty are different: an absent text is
// not written to the file.
class CfgOwnedText
{
public:
    explicit constexpr CfgOwnedText(const char* memoryType) : m_type(memoryType) {}
    ~CfgOwnedText();
    CfgOwnedText(const CfgOwnedText&) = delete;
    CfgOwnedText& operator=(const CfgOwnedText&) = delete;

    // Null makes the text absent.
    void Set(const char* text);
    // Adopts a block from memalloc (or null): no copy.
    void Adopt(char* text);
    // Points at a text that lives for the whole program, without allocating.
    void SetLiteral(const char* literal);
    void Clear() { Set(nullptr); }
    bool IsSet() const;
    // Length of the text; 0 when absent.
    size_t Length() const;
    // Empty when absent.
    std::string Get() const;
    // A memalloc copy of the text under the given memory type, or null when absent.
    char* Duplicate(const char* memoryType) const;
    const char* MemoryType() const { return m_type; }

    // Sets the text from the bytes of a scrambled record (which hold no NUL).
    // The text is unscrambled when first read, and an unchanged text is saved
    // from these bytes without scrambling it again: large search histories
    // then cost nothing at load and save.
    void SetFromStoredForm(std::string stored);
    // The stored bytes of the current text, when they are known.
    bool GetStoredForm(std::string* stored) const;

private:
    // Unscrambles a text set by SetFromStoredForm; the caller holds the value lock.
    void MaterializeLocked() const;

    const char* m_type;
    mutable char* m_text = nullptr;
    mutable bool m_owned = false;    // m_text came from memalloc
    mutable bool m_pending = false;  // the text is still only in m_stored
    std::string m_stored;            // valid while m_storedValid
    bool m_storedValid = false;
};

// A byte block with its length, in its own allocation, or none.
class CfgBlock
{
public:
    explicit constexpr CfgBlock(const char* memoryType) : m_type(memoryType) {}
    ~CfgBlock();
    CfgBlock(const CfgBlock&) = delete;
    CfgBlock& operator=(const CfgBlock&) = delete;

    // A null or empty block makes it absent.
    void Set(const void* bytes, int length);
    void Clear() { Set(nullptr, 0); }
    bool IsEmpty() const;
    int Length() const;
    std::vector<unsigned char> Get() const;

private:
    const char* m_type;
    unsigned char* m_bytes = nullptr;
    int m_length = 0;
};

// The 24 scheduled hours: hour h (0 = midnight to 1 AM) set runs scheduled work.
class CfgHours
{
public:
    constexpr CfgHours() = default;
    CfgHours(const CfgHours&) = delete;
    CfgHours& operator=(const CfgHours&) = delete;

    bool Test(int hour) const;
    // Hours outside 0..23 are ignored.
    void Set(int hour, bool on);
    void ClearAll() { m_mask.store(0, std::memory_order_relaxed); }
    // Bit h is hour h.
    uint32_t GetMask() const { return m_mask.load(std::memory_order_relaxed); }
    void SetMask(uint32_t mask) { m_mask.store(mask & 0xFFFFFFu, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_mask{0};
};

// ---- The configuration object -------------------------------------------------

class RexClass;
class SearchExpr;
class TioList;

// Data-folder states.
constexpr int kDataInProgramFolder = -1;
constexpr int kDataFolderUndecided = 0;
constexpr int kDataInSeparateFolder = 1;

class cfgclass
{
public:
    // Sets every setting to its value for a new installation. Allocates nothing,
    // so that the allocator may run before and during static construction.
    cfgclass();
    ~cfgclass();
    cfgclass(const cfgclass&) = delete;
    cfgclass& operator=(const cfgclass&) = delete;

    // Decides the data folder, then reads "Vantle.cfg" (or "Vantle.old") into the
    // object; a missing or damaged pair leaves new-installation values and one
    // empty server. Every step is written to the start-up log. Never fails.
    void LoadConfig();
    // Writes the object to "Vantle.cfg" through "Vantle.cfg.tmp", rotating the
    // backups at most once a day. True when the file was written, or when there
    // was nothing to write (not loaded, start-up failed, no named server, a save
    // already running). False when the write failed or the list would be too
    // large for a load: the old file and the save-needed flag then stay, and the
    // failure is in the event log.
    bool SaveConfig();
    // The rotation step of a save: Vantle.ol2 -> Vantle.ol3, Vantle.old ->
    // Vantle.ol2, and a link (else a copy) of Vantle.cfg as Vantle.old, at most
    // once every 86,400 seconds. Vantle.cfg itself is never moved away.
    void RotateBackups();
    // Decides the data folder and its state (registry "DataPath",
    // "SeparateDataDir", files in the program folder, else the data-folder dialog).
    void SetupDataFolder();
    // Shutdown: drops the MP3 and binary search histories whose clear-on-exit
    // option is set, clears both options, then saves when a save is needed.
    void ClearSearchHistories();

    // Replaces the global exclusion text (tag 110) and compiles it: as a
    // regular expression when exclusionIsRegex is set, else as a search
    // expression. A text that does not compile leaves no compiled form and
    // puts the text shown to the user for its error into errorText (when
    // given). True when the text compiled or is empty.
    bool SetExclusionText(const char* text, std::string* errorText = nullptr);
    // Drops the compiled exclusion and keeps its text (its kind is changing).
    void DropCompiledExclusion();
    // True when a compiled exclusion exists.
    bool HasCompiledExclusion() const;
    // True when the compiled exclusion matches text; false without one.
    bool ExclusionMatches(const char* text) const;
    // Calls use(rex, expr) with the compiled exclusion (both null without one)
    // and returns its result; a replacement waits until it returns.
    template <class Use>
    bool WithExclusion(Use&& use) const
    {
        std::shared_lock<std::shared_mutex> hold(m_exclusionLock);
        return use(m_exclusionRex, m_exclusionExpr);
    }

    // Set by any code that changes a setting; a save clears it.
    void MarkChanged() { saveNeeded = 1; }

    // Puts every setting back to its new-installation value (tests, and a load
    // that finds no usable file).
    void SetNewInstallationValues();

    // ---- Object state -----------------------------------------------------
    std::atomic<int32_t> loaded{0};   // 0 until LoadConfig has finished; saves do nothing before
    CfgText<400> programFolder;       // folder of the running program, no trailing '/'
    CfgText<400> dataFolder;          // folder of every data file, no trailing '/'
    CfgInt dataFolderState;           // kDataInProgramFolder, kDataFolderUndecided, kDataInSeparateFolder
    CfgInt saveNeeded;                // a setting changed since the last save
    CfgInt skipRotation;              // a save does not rotate the backups
    CfgInt clearMp3HistoryOnExit;     // set by the search windows; not stored
    CfgInt clearBinaryHistoryOnExit;  // set by the search windows; not stored

    // ---- Settings, in the order they are written ----------------------------
    // tag 11 int: minutes between Gleanor runs (General page)
    CfgInt gleanorMinutes;
    // tag 263 int: most servers scanned at the same time by Gleanor
    CfgInt gleanorServersAtOnce;
    // tag 450 flag: update the message lists of subscribed newsgroups automatically
    CfgInt autoHeaderUpdates;
    // tag 451 flag: get headers automatically only in the scheduled hours
    CfgInt autoHeadersInScheduledHours;
    // tag 452 int: minutes between automatic header updates
    CfgInt autoHeaderMinutes;
    // tag 453 time: last automatic header update
    CfgDouble lastAutoHeaderUpdate;
    // tag 514 double: search-service time-out in seconds
    CfgDouble searchServiceTimeout;
    // tag 516 int: disk operations admitted at once (IoControl)
    CfgInt diskOpsAdmitted;
    // tag 455 double: hour of day (24-hour, fractions allowed) for the daily maintenance
    CfgDouble maintenanceHour;
    // tag 456 time: last maintenance run
    CfgDouble lastMaintenance;
    // tag 463 flag: maintenance compacts the groups' record files
    CfgInt maintenanceCompacts;
    // tag 457 flag: a missed maintenance runs at the next start
    CfgInt runMissedMaintenance;
    // tag 37 flag: hold the dial-up connection (no idle hang-up)
    CfgInt holdDialup;
    // tag 197 flag: 1: program attachments run without the warning (the settings page shows the inverse, "Warn ...
    CfgInt noProgramAttachmentWarning;
    // tag 406 flag: warn before downloading an incomplete message
    CfgInt warnIncompleteDownload;
    // tag 518 flag: option of the newsgroup-list dialogs
    CfgInt newsgroupListOption;
    // tag 519 int: kept and written back
    CfgInt keep519;
    // tag 520 int: bit mask of output-folder options for RAR sets, NZB downloads and split files: bit 0 ...
    CfgInt outputFolderOptions;
    // tag 144 flag: hang up when idle even when the program did not dial
    CfgInt hangUpWhenNotDialed;
    // tag 145 int: kept and written back
    CfgInt keep145;
    // tag 391 int: status-bar field size in percent
    CfgInt statusFieldPercent;
    // tag 41 flag: redial when disconnected
    CfgInt redialOnDisconnect;
    // tag 390 int: tries to get a message that the server reports unavailable
    CfgInt unavailableRetries;
    // tag 38 int: minutes of idleness before hanging up
    CfgInt idleHangUpMinutes;
    // tag 39 int: dial attempts
    CfgInt dialAttempts;
    // tag 140 int: attempts to connect to a news server (Connection page)
    CfgInt connectAttempts;
    // tag 86 int: seconds to wait for a dial-up connection
    CfgInt dialWaitSeconds;
    // tag 113 int: news server I/O time-out in seconds
    CfgInt ioTimeoutSeconds;
    // tag 198 int: server connection tries (Advanced page)
    CfgInt serverConnectTries;
    // tag 199 int: seconds to wait after dialing
    CfgInt waitAfterDialSeconds;
    // tag 417 int: kept and written back
    CfgInt keep417;
    // tag 418 int: kept and written back
    CfgInt keep418;
    // tag 116 int: kept and written back
    CfgInt keep116;
    // tag 22 flag: store undecoded messages (a debugging switch for one run)
    CfgInt storeUndecoded;
    // tag 24 flag: show the newsgroup name in status texts
    CfgInt showGroupInStatus;
    // tag 25 flag: write the log file of split-message parts
    CfgInt logSplitParts;
    // tag 40 flag: generate debug trace files (one run)
    CfgInt debugTraceFiles;
    // tag 77 flag: log all server I/O
    CfgInt logServerIo;
    // tag 42 flag: write the event log to "Event.log" (one run)
    CfgInt eventFileOn;
    // tag 26 int: event-log category mask; saved from the event log
    CfgInt eventCategories;
    // tag 526 flag: event-log display logging on
    CfgInt eventDisplayLogging;
    // tag 13 int: reserved free space on the system disk, older integer form
    CfgInt reserveSystemDiskOld;
    // tag 159 int: reserved free space on other fixed disks, older integer form
    CfgInt reserveFixedDisksOld;
    // tag 160 int: reserved free space on removable drives, older integer form
    CfgInt reserveRemovableOld;
    // tag 279 double: reserved free space on the system disk (disk-space monitor)
    CfgDouble reserveSystemDisk;
    // tag 280 double: reserved free space on other fixed disks
    CfgDouble reserveFixedDisks;
    // tag 281 double: reserved free space on removable drives
    CfgDouble reserveRemovable;
    // tag 405 int: entries added for downloads of subscribed newsgroups: bit 0 message ids, bit 1 file names, ...
    CfgInt subscribedDownloadEntries;
    // tag 18 flag: kept and written back
    CfgInt keep18;
    // tag 19 int: days a duplicate-file entry is kept
    CfgInt duplicateFileDays;
    // tag 403 int: days a file-signature entry is kept
    CfgInt fileSignatureDays;
    // tag 78 flag: duplicate-message exclusion on
    CfgInt duplicateMessageExclusion;
    // tag 79 int: days a duplicate-message entry is kept
    CfgInt duplicateMessageDays;
    // tag 20 flag: multipart file reconstruction on
    CfgInt multipartReconstruction;
    // tag 21 int: days before pending parts expire
    CfgInt pendingPartsDays;
    // tag 420 flag: keep incomplete expired entries in interest groups
    CfgInt keepIncompleteExpired;
    // tag 28 flag: use the built-in picture viewer
    CfgInt builtInPictureViewer;
    // tag 190 flag: rescan missing messages (header-information marks)
    CfgInt rescanMissingMessages;
    // tag 288 flag: a notice's show-no-more state
    CfgInt noticeShowNoMore;
    // tag 426 flag: set once the filter files have been converted to their current form
    CfgInt filterFilesConverted;
    // tag 262 flag: blocked-sender checks on
    CfgInt blockedSenderChecks;
    // tag 287 int: seconds between forced refreshes of the message list
    CfgInt listRefreshSeconds;
    // tag 510 int: seconds the automatic-shutdown confirmation waits
    CfgInt shutdownConfirmSeconds;
    // tag 126 int: picture display size: 0 natural size, 3 shrink big pictures only, any other value fit to screen
    CfgInt pictureDisplaySize;
    // tag 224 int: the same for the slide show
    CfgInt slideShowDisplaySize;
    // tag 127 flag: attachment-opening option (picture viewer choice)
    CfgInt attachmentOpenOption1;
    // tag 128 flag: attachment-opening option
    CfgInt attachmentOpenOption2;
    // tag 395 flag: scheduled start and stop of downloads of tagged messages
    CfgInt scheduledTaggedDownloads;
    // tag 396 int: at the end of the scheduled period: 0 cancel pending downloads and let running ones finish, ...
    CfgInt scheduledPeriodEndAction;
    // tag 400 int: thread priority of part combining (PriorityFromSetting)
    CfgInt combinePriority;
    // tag 401 int: thread priority of RAR decompression
    CfgInt rarPriority;
    // tag 436 flag: split-file download dialog: combine the parts after downloading
    CfgInt splitCombineParts;
    // tag 437 flag: split-file download dialog: delete the parts after combining
    CfgInt splitDeleteParts;
    // tag 507 flag: transport-stream download dialog: combine the parts after downloading
    CfgInt tsCombineParts;
    // tag 508 flag: transport-stream download dialog: delete the parts after combining
    CfgInt tsDeleteParts;
    // tag 435 flag: thread RAR and split-file sections in the message list
    CfgInt threadFileSets;
    // tag 448 flag: record-file option applied when record files are created or opened
    CfgInt recordFileOption;
    // tag 221 int: slide show: seconds per picture
    CfgInt slideShowSeconds;
    // tag 222 int: slide show direction (forward or reverse)
    CfgInt slideShowDirection;
    // tag 223 int: slide show after the last picture (hold it, exit, or loop back)
    CfgInt slideShowAtEnd;
    // tag 225 int: slide show option
    CfgInt slideShowOption1;
    // tag 226 int: slide show option
    CfgInt slideShowOption2;
    // tag 29 time: last expiry of pending parts
    CfgDouble lastPendingPartsExpiry;
    // tag 30 time: last expiry of duplicate-file entries
    CfgDouble lastDuplicateFileExpiry;
    // tag 404 time: last expiry of file-signature entries
    CfgDouble lastFileSignatureExpiry;
    // tag 80 time: last expiry of duplicate-message entries
    CfgDouble lastDuplicateMessageExpiry;
    // tag 52 int: encoding of file attachments posted to newsgroups: 1 UU, 2 MIME base64, 3 yEnc
    CfgInt newsAttachmentEncoding;
    // tag 53 int: encoding of e-mail attachments: 1 UU, 2 MIME base64, 3 yEnc
    CfgInt emailAttachmentEncoding;
    // tag 58 int: kept and written back
    CfgInt keep58;
    // tag 59 flag: timed POP3 checks on
    CfgInt timedPop3Checks;
    // tag 60 int: minutes between POP3 checks
    CfgInt pop3CheckMinutes;
    // tag 91 flag: Gleanor scans several servers by their scan priorities (else only the selected server)
    CfgInt multiServerScan;
    // tag 416 flag: start Gleanor when the program starts
    CfgInt startGleanorAtStart;
    // tag 454 flag: require the password to start the program
    CfgInt passwordToStart;
    // tag 427 time: time of the last save (stamped by every save)
    CfgDouble lastSaveTime;
    // tag 54 int: split news postings larger than this many bytes
    CfgInt splitPostingBytes;
    // tag 122 flag: selects the default of tag 392
    CfgInt crossPostDefaultOne;
    // tag 414 flag: option of the Server page
    CfgInt serverPageOption;
    // tag 392 int: most newsgroups a message may be cross-posted to
    CfgInt maxCrossPostGroups;
    // tag 123 flag: suppress the MODE READER command
    CfgInt suppressModeReader;
    // tag 56 int: kept and written back
    CfgInt keep56;
    // tag 55 int: kept in the object only
    CfgInt keep55;
    // tag 61 flag: wrap lines of messages you send
    CfgInt wrapSentLines;
    // tag 62 int: wrap column
    CfgInt wrapColumn;
    // tag 471 flag: generate thumbnail pictures
    CfgInt generateThumbnails;
    // tag 472 int: thumbnail width in pixels
    CfgInt thumbnailWidth;
    // tag 129 flag: kept and written back
    CfgInt keep129;
    // tag 469 flag: main-frame command option
    CfgInt mainFrameOption;
    // tag 130 flag: automatic help option
    CfgInt autoHelpOption;
    // tag 93 flag: suppress the check for new newsgroups on the server
    CfgInt suppressNewGroupCheck;
    // tag 84 int: kept and written back
    CfgInt keep84;
    // tag 85 int: kept and written back
    CfgInt keep85;
    // tag 277 int: spelling speed and accuracy choice
    CfgInt spellingSpeed;
    // tag 274 int: spelling option bits (ignore capitalised, all-capital, mixed-case words, words with digits ...
    CfgInt spellingOptions;
    // tag 278 int: spelling option
    CfgInt spellingOption;
    // tag 275 int: spelling language identifier
    CfgInt spellingLanguage;
    // tag 63 flag: play "newemail.wav" when new e-mail arrives
    CfgInt soundNewEmail;
    // tag 398 flag: save the position of picture windows
    CfgInt savePictureWindowPosition;
    // tag 407 flag: open ".nfo", ".sfv" and ".csv" files in Notepad
    CfgInt openTextFilesInEditor;
    // tag 408 flag: search-service option
    CfgInt searchServiceOption;
    // tag 399 flag: put the attached file's size in the message subject
    CfgInt fileSizeInSubject;
    // tag 517 flag: analyse ambiguous part numbers
    CfgInt analyseAmbiguousParts;
    // tag 412 flag: warn before the program is stopped
    CfgInt warnBeforeStop;
    // tag 419 flag: add the program's identification header to posted messages
    CfgInt identificationHeader;
    // tag 413 flag: icon in the system tray
    CfgInt trayIcon;
    // tag 421 flag: test the search server
    CfgInt testSearchServer;
    // tag 118 flag: show a tip at start
    CfgInt showTipAtStart;
    // tag 117 int: number of the next tip
    CfgInt nextTip;
    // tag 64 flag: play "newmsg.wav" when a message is stored during a scan
    CfgInt soundNewMessage;
    // tag 282 flag: play "newfile.wav" when a file is stored during a scan; its absence also triggers the ...
    CfgInt soundNewFile;
    // tag 65 flag: play "newpic.wav" when a picture is stored during a scan
    CfgInt soundNewPicture;
    // tag 66 flag: play "bgnscan.wav" at the start of a scan
    CfgInt soundBeginScan;
    // tag 76 flag: play "endscan.wav" at the end of a scan
    CfgInt soundEndScan;
    // tag 119 int: headers no longer available on the server: 1 delete automatically, 3 leave them for manual ...
    CfgInt unavailableHeaders;
    // tag 120 flag: message-list command option
    CfgInt messageListOption1;
    // tag 121 flag: message-list command option
    CfgInt messageListOption2;
    // tag 143 flag: a single click shows gallery pictures
    CfgInt singleClickGallery;
    // tag 284 flag: display option of the duplicate pages
    CfgInt duplicatePagesDisplay;
    // tag 515 flag: header-count dialogs: 1 get the most recent headers, 0 the oldest
    CfgInt headerCountMostRecent;
    // tag 285 flag: list option of the duplicate-file page
    CfgInt duplicateFileListOption;
    // tag 402 flag: list option of the file-signature page
    CfgInt fileSignatureListOption;
    // tag 394 int: duplicate checks of Gleanor downloads: bit 0 file-name exclusion on, bit 1 file-signature ...
    CfgInt gleanorDuplicateChecks;
    // tag 286 flag: display the list of pending parts
    CfgInt showPendingParts;
    // tag 387 flag: download PAR sections as well as RAR sections
    CfgInt downloadParWithRar;
    // tag 460 flag: split-file download dialog: download the PAR sections
    CfgInt splitDownloadPar;
    // tag 461 flag: split-file download dialog: always verify with PAR
    CfgInt splitAlwaysVerifyPar;
    // tag 505 flag: transport-stream download dialog: download the PAR sections
    CfgInt tsDownloadPar;
    // tag 506 flag: transport-stream download dialog: always verify with PAR
    CfgInt tsAlwaysVerifyPar;
    // tag 393 flag: combine and decompress RAR sets when their downloads finish
    CfgInt combineRarSets;
    // tag 430 flag: queue view option
    CfgInt queueViewOption1;
    // tag 431 flag: queue view option
    CfgInt queueViewOption2;
    // tag 161 flag: 1: do not prompt for initial display filters (the page shows the inverse)
    CfgInt noInitialFilterPrompt;
    // tag 141 flag: older form of tag 464
    CfgInt warnExistingFileOld;
    // tag 464 int: existing file when saving: 2 warn, 1 overwrite without warning, other values add "-nn" to ...
    CfgInt existingFileAction;
    // tag 521 flag: search-screen option (a global beside the object)
    CfgInt searchScreenOption;
    // tag 522 int: milliseconds each preview image stays at least
    CfgInt previewMilliseconds;
    // tag 523 flag: detach the preview window from the main window
    CfgInt detachPreview;
    // tag 527 flag: force a newsgroup select for each message
    CfgInt forceGroupSelect;
    // tag 524 time: last fetch of the full newsgroup list
    CfgDouble lastFullGroupList;
    // tag 142 int: line utilisation percent (bandwidth control of the session line reader)
    CfgInt lineUtilisation;
    // tag 473 text 20: host-name prefix put in front of the server address when the tunnelling service is used
    CfgText<20> tunnelPrefix;
    // tag 218 int: default handheld parameter for new groups
    CfgInt handheldParam1;
    // tag 219 int: default handheld parameter for new groups
    CfgInt handheldParam2;
    // tag 220 int: default handheld parameter for new groups
    CfgInt handheldParam3;
    // tag 465 int: portable media player device type
    CfgInt mediaPlayerType;
    // tag 466 text 50: playlist name
    CfgText<50> playlistName;
    // tag 467 text 400: media library folder
    CfgText<400> mediaLibraryFolder;
    // tag 468 flag: put files in the main media library
    CfgInt useMainMediaLibrary;
    // tag 476 int: automatic-search setting; tags 476 to 489 hold the automated search of the search ...
    CfgInt autoSearchOn;
    // tag 475 int: automatic-search setting
    CfgInt autoSearch475;
    // tag 477 int: automatic-search setting
    CfgInt autoSearch477;
    // tag 478 text 100: automatic-search text
    CfgText<100> autoSearchText478;
    // tag 479 int: automatic-search setting
    CfgInt autoSearch479;
    // tag 487 text 50: automatic-search text
    CfgText<50> autoSearchText487;
    // tag 480 text 100: automatic-search text
    CfgText<100> autoSearchText480;
    // tag 481 int: automatic-search setting
    CfgInt autoSearch481;
    // tag 482 int: automatic-search setting
    CfgInt autoSearchHours;
    // tag 483 int: automatic-search setting
    CfgInt autoSearchMinuteOfDay;
    // tag 485 time: automatic-search time
    CfgDouble autoSearchTime485;
    // tag 489 time: automatic-search time
    CfgDouble autoSearchTime489;
    // tag 484 time: automatic-search time
    CfgDouble autoSearchTime484;
    // tag 488 time: automatic-search time
    CfgDouble autoSearchTime488;
    // tag 486 time: automatic-search time
    CfgDouble autoSearchTime486;
    // tag 490 text 30: visual theme of the interface toolkit
    CfgText<30> visualTheme;
    // tag 491 text 30: toolbar style
    CfgText<30> toolbarStyle;
    // tag 492 int: toolbar option bits (flat toolbars, grippers)
    CfgInt toolbarOptions;
    // tag 512 flag: write the SHA-1 codes of stored files to a file
    CfgInt writeSha1Codes;
    // tag 513 text 400: that file
    CfgText<400> sha1File;
    // tag 173 text 2000: proposal for the set-up wizard's server page
    CfgText<2000> wizardProposal173;
    // tag 174 text 100: proposal for the set-up wizard's server page
    CfgText<100> wizardProposal174;
    // tag 267 text 100: proposal for the set-up wizard's server page
    CfgText<100> wizardProposal267;
    // tag 175 text 100: proposal for the set-up wizard's server page
    CfgText<100> wizardProposal175;
    // tag 176 text 100: proposal for the set-up wizard's server page
    CfgText<100> wizardProposal176;
    // tags 178-183: six texts proposed by the e-mail information dialogs; written one tag each in order
    CfgText<200> emailProposals[6];
    // tag 177 flag: proposal for the set-up wizard's server page: the server needs a logon
    CfgInt wizardNeedsLogon;
    // tag 502 int: file-type selection mask
    CfgInt fileTypeMask;
    // tag 493 flag: default for new groups: store incoming files directly in the save folder (else in a ...
    CfgInt newGroupStoreDirect;
    // tag 494 flag: default for new groups: delete files with their messages
    CfgInt newGroupDeleteFiles;
    // tag 495 flag: default for new groups: automatic message expiration
    CfgInt newGroupExpiration;
    // tag 496 flag: default for new groups: expiration deletes messages whose bodies were downloaded
    CfgInt newGroupExpireDownloaded;
    // tag 497 flag: default for new groups: expiration deletes messages with attachments too
    CfgInt newGroupExpireAttachments;
    // tag 501 int: default for new groups: days before messages expire
    CfgInt newGroupExpireDays;
    // tag 498 flag: default for new groups: password protected
    CfgInt newGroupProtected;
    // tag 499 flag: default for new groups: encrypt attachments
    CfgInt newGroupEncryptAttachments;
    // tag 500 text 400: default file storage folder for new groups
    CfgText<400> newGroupStorageFolder;
    // tag 503 int: default for new groups: most headers fetched at a time
    CfgInt newGroupMaxHeaders;
    // tag 504 int: times a download session retries after errors
    CfgInt sessionRetries;
    // tag 149 flag: new-version notice state
    CfgInt versionNotice149;
    // tag 266 flag: new-version notice state
    CfgInt versionNotice266;
    // tag 150 int: new-version notice state
    CfgInt versionNotice150;
    // tag 152 flag: check for new versions
    CfgInt checkNewVersions;
    // tag 264 int: new-version notice state
    CfgInt versionNotice264;
    // tag 265 int: new-version notice state
    CfgInt versionNotice265;
    // tag 155 int: new-version notice state
    CfgInt versionNotice155;
    // tag 154 time: new-version notice time
    CfgDouble versionNoticeTime;
    // tag 156 text 400: new-version notice text
    CfgText<400> versionNoticeText;
    // tag 151 owned text: new-version description (memory type "nvdescription"; read only when it holds at least one
    // ...
    CfgOwnedText newVersionDescription{"nvdescription"};
    // tag 165 flag: check for announcements
    CfgInt checkAnnouncements;
    // tag 168 int: announcement state
    CfgInt announcementState;
    // tag 163 time: announcement time
    CfgDouble announcementTime163;
    // tag 164 time: announcement time
    CfgDouble announcementTime164;
    // tag 167 time: announcement time
    CfgDouble announcementTime167;
    // tag 169 text 400: announcement text
    CfgText<400> announcementText169;
    // tag 162 owned text: announcement text (memory type "amtext"; read only when it holds at least one character)
    CfgOwnedText announcementText{"amtext"};
    // tag 17 flag: Gleanor runs only when commanded (else by the schedule)
    CfgInt gleanorOnlyWhenCommanded;
    // tag 12 block of 24 bytes: scheduled hours: byte h non-zero runs scheduled work in hour h (midnight to 1 AM is
    // byte 0)
    CfgHours scheduledHours;
    // tag 46 text 100: your name, for the default identity and e-mail account
    CfgText<100> yourName;
    // tag 47 text 100: your e-mail address, for the default identity and account
    CfgText<100> yourEmail;
    // tag 94 text 80: default identity field
    CfgText<80> identityField94;
    // tag 95 text 100: default identity field
    CfgText<100> identityField95;
    // tag 96 text 100: default identity field
    CfgText<100> identityField96;
    // tag 49 text 80: default identity field
    CfgText<80> identityField49;
    // tag 82 text 100: default e-mail account field
    CfgText<100> accountField82;
    // tag 48 text 100: default e-mail account field
    CfgText<100> accountField48;
    // tag 57 text 100: default e-mail account field
    CfgText<100> accountField57;
    // tag 51 text 100: default e-mail account's POP password, stored protected
    CfgText<100> accountField51;
    // tag 247 text 100: default e-mail account field
    CfgText<100> accountField247;
    // tag 258 text 100: default e-mail account's SMTP password, stored protected
    CfgText<100> accountField258;
    // tag 259 int: default e-mail account field
    CfgInt accountField259;
    // tag 238 flag: connect through a SOCKS proxy
    CfgInt useSocksProxy;
    // tag 239 text 400: proxy host
    CfgText<400> proxyHost;
    // tag 240 int: proxy port
    CfgInt proxyPort;
    // tag 244 int: SOCKS version: 1 version 4, 2 version 4A, 3 version 5
    CfgInt socksVersion;
    // tag 241 flag: the proxy requires name and password authentication
    CfgInt proxyNeedsLogon;
    // tag 242 text 100: proxy logon name
    CfgText<100> proxyLogon;
    // tag 243 text 100: proxy password, stored protected (see below)
    CfgText<100> proxyPassword;
    // tag 397 text 50: name of the current identity
    CfgText<50> currentIdentity;
    // tag 50 text 80: default identity field
    CfgText<80> identityField50;
    // tag 171 text 25: attribution text of the default identity
    CfgText<25> attributionText;
    // tag 172 text 9: quoting prefix
    CfgText<9> quotePrefix;
    // tag 208 text 50: last binary search text
    CfgText<50> lastBinarySearchText;
    // tag 81 int: bit mask kept and written back
    CfgInt keep81;
    // tag 105 text 100: privacy setting text
    CfgText<100> privacyText;
    // tag 237 flag: navigation tree option
    CfgInt navigationTreeOption;
    // tag 432 text 400: web address used to look up a message by its Message-ID
    CfgText<400> messageIdLookupUrl;
    // tag 228 text 12: text search option
    CfgText<12> textSearchOption;
    // tag 229 text 30: language of the text search
    CfgText<30> textSearchLanguage;
    // tag 233 text 100: text search text
    CfgText<100> textSearchText;
    // tag 230 int: text search setting
    CfgInt textSearch230;
    // tag 231 int: most hits of a text search
    CfgInt textSearchMaxHits;
    // tag 232 int: handling of earlier text-search results (delete all, delete those not downloaded, or keep all)
    CfgInt textSearchOldResults;
    // tag 234 int: text search setting
    CfgInt textSearch234;
    // tag 441 scrambled text: text search history (memory type "mlochist"); older plain form tag 235
    CfgOwnedText textSearchHistory{"mlochist"};
    // tag 442 scrambled text: search history (memory type "srchhist"); older plain form tag 236
    CfgOwnedText searchHistory{"srchhist"};
    // tag 443 scrambled text: MP3 search history (memory type "mp3hist"); older plain form tag 245
    CfgOwnedText mp3SearchHistory{"mp3hist"};
    // tag 444 scrambled text: binary search history (memory type "binhist"); older plain form tag 246
    CfgOwnedText binarySearchHistory{"binhist"};
    // tag 193 text 100: name of the server pending for the MP3 search role (InitFileLocator)
    CfgText<100> mp3PendingServer;
    // tag 192 text 100: MP3 search setting
    CfgText<100> mp3SearchSetting;
    // tag 191 owned text: MP3 search server selection (memory type "mp3servers")
    CfgOwnedText mp3Servers{"mp3servers"};
    // tag 210 int: MP3 search limit
    CfgInt mp3SearchLimit210;
    // tag 211 int: MP3 search limit
    CfgInt mp3SearchLimit211;
    // tag 194 int: MP3 search limit
    CfgInt mp3SearchLimit194;
    // tag 422 time: MP3 search time
    CfgDouble mp3SearchTime422;
    // tag 423 time: binary search time
    CfgDouble binarySearchTime423;
    // tag 424 time: MP3 search time
    CfgDouble mp3SearchTime424;
    // tag 425 time: binary search time
    CfgDouble binarySearchTime425;
    // tag 207 text 100: name of the server pending for the binary search role
    CfgText<100> binaryPendingServer;
    // tag 204 text 100: binary search setting
    CfgText<100> binarySearchSetting;
    // tag 470 flag: binary search option
    CfgInt binarySearchOption470;
    // tag 203 owned text: binary search server selection (memory type "binservers")
    CfgOwnedText binaryServers{"binservers"};
    // tag 212 int: binary search limit (the binary search preferences hold the most matches returned per ...
    CfgInt binarySearchLimit212;
    // tag 213 int: binary search limit
    CfgInt binarySearchLimit213;
    // tag 205 int: binary search limit
    CfgInt binarySearchLimit205;
    // tag 511 int: binary search option
    CfgInt binarySearchOption511;
    // tag 458 flag: binary search option (the binary search preferences hold switches such as eliminating ...
    CfgInt binarySearchOption458;
    // tag 459 flag: binary search option
    CfgInt binarySearchOption459;
    // tag 462 flag: binary search option
    CfgInt binarySearchOption462;
    // tag 261 flag: composer header option
    CfgInt composerOption261;
    // tag 104 flag: post through an anonymous remailer by default (composer and privacy dialogs)
    CfgInt useRemailer;
    // tag 106 flag: composer header option
    CfgInt composerOption106;
    // tag 107 flag: composer header option
    CfgInt composerOption107;
    // tag 429 flag: download the oldest files first (dispatcher)
    CfgInt oldestFilesFirst;
    // tag 440 flag: dispatcher ordering option
    CfgInt dispatcherOrderOption;
    // tag 439 flag: warn before posting binaries
    CfgInt warnPostingBinaries;
    // tag 445 flag: NZB creation option
    CfgInt nzbOption445;
    // tag 446 flag: NZB creation option
    CfgInt nzbOption446;
    // tag 447 text 400: last folder of NZB creation
    CfgText<400> lastNzbFolder;
    // tag 528 flag: .nzb summary: process the file sets (decompress RAR, combine sections)
    CfgInt nzbSummaryFileSets;
    // tag 529 flag: .nzb summary: delete the sections after combining
    CfgInt nzbSummaryDeleteParts;
    // tag 112 flag: the global exclusion filter searches the message header and
    // body (1) or the header only (0)
    CfgInt exclusionSearchesBody;
    // tag 525 flag: the exclusion text is a regular expression (else a search expression)
    CfgInt exclusionIsRegex;
    // tag 217 int: kept and written back
    CfgInt keep217;
    // tag 187 flag: switch to protected mode after inactivity
    CfgInt protectAfterIdle;
    // tag 188 int: minutes of inactivity before protected mode
    CfgInt protectIdleMinutes;
    // tag 184 block: password check data, first part; its length is kept with it
    CfgBlock passwordCheckData{"pwcheck"};
    // tag 185 block: password check value; empty means no password
    CfgBlock passwordCheckValue{"pwcheck"};
    // tag 509 text 400: Advanced page text setting
    CfgText<400> advancedText;
    // tag 110 owned text: newsgroup exclusion text (memory type "gexclude")
    CfgOwnedText exclusionText{"gexclude"};
    // tag 283 text 60: search-service setting
    CfgText<60> searchServiceText;
    // tag 196 int: MP3 favourites state
    CfgInt mp3FavouritesState;
    // tag 206 int: binary favourites state
    CfgInt binaryFavouritesState206;
    // tag 209 int: binary favourites state
    CfgInt binaryFavouritesState209;
    // tag 195 owned text: MP3 search favourites (memory type "mp3fav")
    CfgOwnedText mp3Favourites{"mp3fav"};
    // tag 202 block: binary search favourites, a nested record list (memory type "binfav")
    CfgBlock binaryFavourites{"binfav"};

private:
    // Reads every setting of the tag table from a validated list of size bytes;
    // absent tags take their defaults, loadTime among them.
    void ReadSettings(const unsigned char* list, int size, double loadTime);
    // Appends every setting of the tag table to a list under construction.
    void WriteSettings(TioList& list);
    // Compiles the exclusion text as the exclusionIsRegex setting says; the
    // error text of a text that does not compile goes to errorText.
    bool CompileExclusion(std::string* errorText = nullptr);
    // The two server selections from the search client, or "All Servers".
    void SetSelectionsFromSearchClient();

    mutable std::shared_mutex m_exclusionLock;
    RexClass* m_exclusionRex = nullptr;
    SearchExpr* m_exclusionExpr = nullptr;
};

// The one configuration object of the program.
extern cfgclass cfg;

// ---- Tag table -----------------------------------------------------------------

// How a setting is stored.
enum class CfgKind : uint8_t
{
    kInt,        // TIO integer into a CfgInt (flags too)
    kDouble,     // TIO double into a CfgDouble (times too); a value not of 8 bytes is absent
    kText,       // TIO text into a CfgText, cut to its size
    kPassword,   // protected text ("VP1:") into a CfgText; an older clear value is read too
    kOwnedText,  // TIO text into a CfgOwnedText; absent is not written
    kSelection,  // a server-selection CfgOwnedText: shorter than 5 characters takes the search client's
    kScrambled,  // putzenc/getzenc into a CfgOwnedText, with an older plain tag read when it is empty
    kBlock,      // TIO byte block into a CfgBlock; empty is not written
    kHours,      // 24-byte block into CfgHours
    kWriteOnly,  // a CfgInt written but never read back
};

// What happens to a value after reading, to stored and default values alike.
enum class CfgCorrection : uint8_t
{
    kNone,
    kZeroAfterLoad,  // a one-run switch: always 0 after a load
    kBelowBecomes,   // a value below `from` becomes `to`
    kEqualBecomes,   // a value equal to `from` becomes `to`
    kTextBecomes,    // a text equal to `fromText` becomes `toText`
};

// One row of the tag table.
struct CfgTag
{
    int tag = 0;
    CfgKind kind = CfgKind::kInt;
    int size = 0;  // text buffer size
    // Default when the tag is absent from the file: defaultNumber/defaultText;
    // or the value of defaultTag (read earlier in table order); or, with
    // flagTag, flagSetValue when that flag is set; or the time of loading.
    double defaultNumber = 0;
    const char* defaultText = "";
    int defaultTag = 0;
    int flagTag = 0;
    double flagSetValue = 0;
    bool defaultLoadTime = false;
    // Value of a new installation where it differs from the default.
    bool hasNewNumber = false;
    double newNumber = 0;
    const char* newText = nullptr;
    CfgCorrection correction = CfgCorrection::kNone;
    double from = 0;
    double to = 0;
    const char* fromText = nullptr;
    const char* toText = nullptr;
    int plainTag = 0;           // kScrambled: the older plain tag
    bool nonEmptyOnly = false;  // kOwnedText: a stored empty text counts as absent
    // The field in an object.
    void* (*field)(cfgclass& object) = nullptr;
};

// The default that reads "$HOME/" at its start takes the home folder there.
inline constexpr const char* kHomeMediaLibrary = "$HOME/MediaLibrary";

// The rows in write order, and their number.
const CfgTag* GetCfgTagTable(int* count);
// The row of a tag, or null.
const CfgTag* FindCfgTag(int tag);

// ---- Companions of the configuration -------------------------------------------

// Makes sure one news server is the MP3 search server and one the binary search
// server; any change sets the save-needed flag.
void InitFileLocator();
// True when a protection password is set (the check value of tag 185 is not empty).
bool IsProtectionOn();
// Thread priority of a priority setting: 30 lowest, 60 below normal, 110 above
// normal, anything else normal.
ThreadPriority PriorityFromSetting(int value);
// Frees every news server record of the global list (shutdown).
void FreeServerList();

// Dial-up logon entries; the password is clear in memory and protected on disk.
struct DusEntry
{
    DusEntry* next;
    char* connection;  // "DUS"-typed allocations
    char* logon;
    char* password;
};
// The dial-up list as a nested TIO list in a new allocation ("DUS") that the
// caller frees with memfree, with its length (end byte included) and the
// number of entries. Passwords that cannot be protected are left out.
unsigned char* PutDusList(int* length, int* count);
// Reads a nested list of size bytes, appending to the global list. False when
// the list is damaged (what was read so far stays).
bool ReadDusList(const unsigned char* list, int size, int count);
// Copies the entry of a connection (exact name) with bounded copies; empty
// texts and false when there is none.
bool FindDusEntry(const char* connection, char* logon, int logonSize, char* password, int passwordSize);
// Replaces the texts of the connection's entry, or appends a new entry.
void SetDusEntry(const char* connection, const char* logon, const char* password);
void FreeDusList();
// Number of entries.
int CountDusEntries();

// ---- Seams for tests --------------------------------------------------------------

// Called by a save at its crash-sensitive points with "written" (the temporary
// file is complete and synced, not yet renamed) and "rotating" (inside the
// backup rotation, after Vantle.old was moved to Vantle.ol2). Null removes it.
using CfgSaveHook = void (*)(const char* stage);
void SetConfigSaveHook(CfgSaveHook hook);
// Forgets the time of the last backup rotation, as at program start.
void ResetRotationTime();
// Largest Vantle.cfg a load accepts; a save refuses to write more.
constexpr int kMaxConfigFileSize = 999999;
// Smallest Vantle.cfg a load accepts.
constexpr int kMinConfigFileSize = 501;
