#pragma once
// RAR3class: extracts a RAR volume set (RAR 4 or RAR 5, old ".rar", ".r00" ...
// or new ".partNN.rar" naming) into one folder, repairing the set once with its
// PAR2 files when a pass fails. Every byte read or written goes through
// eioclass with the group's stored-file cipher flag, so sets in encrypted
// storage never show a plain name or byte on disk.
//
// Only regular entries are written, under their bare names (the part after the
// last '/', '\\' or ':', made safe), each created exclusively: an existing name
// gets "-1", "-2", ... before its extension. Encrypted archives are refused at
// once. One extraction or repair runs at a time in the whole program (lock
// "RARcs"); the window thread is refused, since the lock is held for minutes.
//
// One object per operation, on the caller's stack; the callbacks run on the
// extracting thread and receive the user data pointer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "decoding/par2/Par2Engine.h"

class NamedLock;
struct archive;
struct RarFileCheck;

// Status texts shown through the error callback.
inline constexpr const char* kRarEncryptedText =
    "The RAR archive is encrypted; Vantle cannot extract encrypted archives.";
inline constexpr const char* kRarDamagedText = "The RAR archive is incomplete or damaged";
inline constexpr const char* kRarRecoveryVolumesText = "RAR recovery volumes (.rev) cannot be used.";

// Results of Extract and ExtractAll besides 0 (success).
inline constexpr int kRarFailed = 1;          // damaged, incomplete, a write failed
inline constexpr int kRarEncrypted = 2;       // the set is encrypted: no PAR2 pass
inline constexpr int kRarWrongThread = 3;     // called on the window thread
inline constexpr int kRarBadDestination = 4;  // no destination, or a path that does not fit
inline constexpr int kRarCancelled = -21;     // the program is stopping

class RAR3class
{
public:
    using VolumeCallback = void (*)(void* user, const char* volumePath);
    using FileCreatedCallback = void (*)(void* user, const char* filePath);
    using FileDoneCallback = void (*)(void* user, int64_t bytes);
    using TextCallback = void (*)(void* user, const char* text);
    using ResetCallback = void (*)(void* user);
    using ProgressCallback = void (*)(void* user, int value);

    RAR3class();
    ~RAR3class();
    RAR3class(const RAR3class&) = delete;
    RAR3class& operator=(const RAR3class&) = delete;

    void SetUserData(void* user) { m_user = user; }
    // Copies the folder (plain path; enciphered per name when stored) and ends it
    // with '/' when not empty. False when it does not fit in kPathSize.
    bool SetDestFolder(const char* path);
    const char* GetDestFolder() const { return m_destFolder; }
    // The set lives in encrypted storage: names are enciphered, bytes ciphered.
    void SetOption(bool encryptedStorage) { m_encryptedStorage = encryptedStorage; }
    bool GetOption() const { return m_encryptedStorage; }

    void SetVolumeCallback(VolumeCallback fn) { m_onVolume = fn; }
    void SetFileCreatedCallback(FileCreatedCallback fn) { m_onFileCreated = fn; }
    void SetFileDoneCallback(FileDoneCallback fn) { m_onFileDone = fn; }
    void SetErrorCallback(TextCallback fn) { m_onError = fn; }
    void SetMessageCallback(TextCallback fn) { m_onMessage = fn; }
    void SetResetCallback(ResetCallback fn) { m_onReset = fn; }
    void SetProgressCallback(ProgressCallback fn) { m_onProgress = fn; }

    // Full (plain) paths of the set's PAR2 files, filled before Extract.
    void AddParFile(const char* path) { m_parList.emplace_back(path); }
    const std::vector<std::string>& GetParList() const { return m_parList; }
    // Files to delete when the operation ends (volumes the repair rebuilt).
    const std::vector<std::string>& GetDeleteList() const { return m_deleteList; }

    // Extracts the set of archivePath (any volume) with one PAR2 repair on
    // failure. 0 success; kRarEncrypted, kRarFailed, kRarWrongThread,
    // kRarBadDestination or kRarCancelled otherwise.
    int Extract(const char* archivePath);
    // PAR2 repair of the set only, under "RARcs": 0 repaired or complete, 1
    // not (the caller then shows "PAR recovery" as its current input; the files
    // the repair made are deleted).
    int DoPARprocessing(const char* archivePath);
    // The repair through the PAR2 engine: 1 repaired (or complete), 0 not, no
    // PAR2 files, or cancelled.
    int RepairWithPar(bool showMessage);
    // One pass over the set from the archive path: 0 when every regular entry
    // was written whole.
    int ExtractAll();
    // Replaces the archive path with the set's first volume when that volume
    // exists (x.part03.rar -> x.part01.rar, x.r03 -> x.rar).
    void FirstVolumePath();
    // The same on a given path (kPathSize), for callers and tests.
    static void FirstVolumePath(char* path, bool encryptedStorage);

    const char* GetArchivePath() const { return m_archivePath; }
    void SetArchivePath(const char* path);
    const char* GetCurrentVolume() const { return m_currentVolume; }
    bool ParRepairTried() const { return m_parRepairTried; }
    // What the last PAR2 repair found (zeros and NotRepairable before one ran).
    Par2Result GetParResult() const { return m_parResult; }
    const Par2Summary& GetParSummary() const { return m_parSummary; }
    int64_t GetWrittenBytes() const { return m_writtenBytes; }
    // True when the last pass saw ".rev" recovery volumes beside the set.
    bool HasRecoveryVolumes() const { return m_hasRecoveryVolumes; }
    // Formats (at most 1,000 characters), cuts trailing blanks and control
    // characters and hands the text to the message callback.
    void ReportMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Used by the archive-reading callbacks.
    struct Reader;

private:
    // The lock "RARcs", shared by extraction and repair.
    static NamedLock& RarLock();
    int ExtractVolumes(std::vector<std::unique_ptr<Reader>>& readers, size_t from);
    int ExtractEntry(archive* a, const char* name, const RarFileCheck* check);
    void ReportError(const char* text);
    void DeleteListedFiles(const char* label);
    bool ProbeEncrypted(const std::vector<std::string>& volumes);

    void* m_user = nullptr;
    char m_destFolder[kPathSize] = {};
    std::vector<std::string> m_parList;
    std::vector<std::string> m_deleteList;
    char m_archivePath[kPathSize] = {};
    char m_currentVolume[kPathSize] = {};
    char m_previousVolume[kPathSize] = {};
    int64_t m_writtenBytes = 0;
    // The set's files as its headers describe them, and the next entry's index.
    std::vector<RarFileCheck> m_fileChecks;
    size_t m_entryIndex = 0;
    bool m_encryptedStorage = false;
    bool m_parRepairTried = false;
    bool m_hasRecoveryVolumes = false;
    Par2Result m_parResult = Par2Result::NotRepairable;
    Par2Summary m_parSummary;
    VolumeCallback m_onVolume = nullptr;
    FileCreatedCallback m_onFileCreated = nullptr;
    FileDoneCallback m_onFileDone = nullptr;
    TextCallback m_onError = nullptr;
    TextCallback m_onMessage = nullptr;
    ResetCallback m_onReset = nullptr;
    ProgressCallback m_onProgress = nullptr;
};
