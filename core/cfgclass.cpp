// The configuration object: construction, load and save of "Vantle.cfg", the
// backup rotation and the data folder.
//
// The file is only ever replaced whole: a save writes "Vantle.cfg.tmp",
// syncs it, renames it over "Vantle.cfg" and syncs the folder, and the
// rotation keeps "Vantle.cfg" in place while it links (or copies) it to
// "Vantle.old". A crash at any point leaves a complete "Vantle.cfg".
#include "core/cfgclass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/ActiveFile.h"
#include "core/CfgServerSection.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/RexClass.h"
#include "core/SearchExpr.h"
#include "core/StartupLog.h"
#include "core/SystemIntegration.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/WindowServices.h"
#include "core/memalloc.h"

cfgclass cfg;

namespace {

// The configuration lock: load and save exclude each other. Re-entrant, so a
// save started inside a save on the same thread reaches the nesting check.
std::recursive_mutex g_configLock;
int g_saveNesting = 0;
// UTC time of the last backup rotation; 0 until first needed.
std::atomic<double> g_lastRotation{0.0};
std::atomic<CfgSaveHook> g_saveHook{nullptr};

constexpr double kRotationInterval = 86400.0;
// Attempts of the data-folder dialog before the program folder is used: with
// no window to answer, the dialog keeps proposing the same folder.
constexpr int kDataFolderAttempts = 20;

void RunHook(const char* stage)
{
    CfgSaveHook hook = g_saveHook.load();
    if (hook != nullptr)
        hook(stage);
}

std::string DataFile(const char* name) { return cfg.dataFolder.Get() + "/" + name; }

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& path)
{
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces path with bytes through "<path>.tmp" (mode 0600): written, synced,
// renamed, folder synced. On failure the old file stays, the temporary file
// is removed, errno tells why and the result is false.
bool ReplaceFile(const std::string& path, const unsigned char* bytes, size_t length, bool runHook)
{
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes, length) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && runHook)
        RunHook("written");
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    SyncFolder(path);
    return true;
}

// Reads a whole file of at most limit bytes into a new allocation of the given
// memory type. False when it cannot be opened or read, or is too large.
bool ReadWhole(const std::string& path, int64_t limit, const char* type, unsigned char** bytes, int64_t* size)
{
    *bytes = nullptr;
    *size = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        close(fd);
        return false;
    }
    const auto length = static_cast<size_t>(info.st_size);
    auto* buffer = static_cast<unsigned char*>(memalloc(length + 1, type));
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != length) {
        memfree(buffer);
        return false;
    }
    *bytes = buffer;
    *size = static_cast<int64_t>(length);
    return true;
}

// Copies source over target through a temporary file, so target is either the
// old or the new file. Damaged files of any reasonable size are copied whole.
bool CopyFileAtomic(const std::string& source, const std::string& target)
{
    unsigned char* bytes = nullptr;
    int64_t size = 0;
    if (!ReadWhole(source, int64_t{1} << 30, "cfgcopy", &bytes, &size))
        return false;
    const bool ok = ReplaceFile(target, bytes, static_cast<size_t>(size), false);
    memfree(bytes);
    return ok;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// How a load attempt ended.
enum class Attempt
{
    kLoaded,  // settings read from a file
    kRetry,   // the backup was copied over Vantle.cfg: read again
    kNoFile,  // nothing usable: new-installation values
};

}  // namespace

// ---- Object ------------------------------------------------------------------------

cfgclass::cfgclass() { SetNewInstallationValues(); }

cfgclass::~cfgclass()
{
    delete m_exclusionRex;
    delete m_exclusionExpr;
}

// ---- Data folder ---------------------------------------------------------------------

void cfgclass::SetupDataFolder()
{
    if (programFolder.IsEmpty()) {
        char program[kPathSize] = {};
        if (GetProgramPath(program, kPathSize))
            programFolder.Set(program);
    }
    const std::string program = programFolder.Get();

    char folder[400] = {};
    if (ReadRegString(RegRoot::CurrentUser, "DataPath", folder, sizeof folder) == 0)
        ReadRegString(RegRoot::LocalMachine, "DataPath", folder, sizeof folder);
    if (folder[0] != '\0') {
        dataFolder.Set(folder);
        dataFolderState = kDataInSeparateFolder;
        return;
    }
    uint32_t separate = 0;
    if (GetRegDword("SeparateDataDir", &separate) == 0)
        separate = 0;
    if (static_cast<int32_t>(separate) < 0) {
        dataFolder.Set(program.c_str());
        dataFolderState = kDataInProgramFolder;
        return;
    }
    if (!program.empty() && (Exists(program + "/Vantle.cfg") || Exists(program + "/ng.dat"))) {
        dataFolderState = kDataInProgramFolder;
        WriteRegDword("SeparateDataDir", static_cast<uint32_t>(-1));
        dataFolder.Set(program.c_str());
        return;
    }

    char chosen[400] = {};
    GetDefaultDataFolder(chosen, sizeof chosen);
    for (int attempt = 0;; attempt++) {
        ChooseDataFolder(chosen, sizeof chosen);
        size_t n = std::strlen(chosen);
        while (n > 1 && chosen[n - 1] == '/')
            chosen[--n] = '\0';
        if (chosen[0] == '\0' || attempt == kDataFolderAttempts) {
            if (chosen[0] != '\0')
                StartupLog("The specified folder cannot be created: %s", chosen);
            CopyString(chosen, program.c_str(), sizeof chosen);
            break;
        }
        if (CreatePath(chosen, false))
            break;
        char text[600];
        std::snprintf(text, sizeof text, "The specified folder cannot be created: %s", chosen);
        ShowMessageBox(text, "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    }
    WriteRegString("DataPath", chosen);
    dataFolder.Set(chosen);
    dataFolderState = kDataInSeparateFolder;
    WriteRegDword("SeparateDataDir", 1);
}

// ---- Load -------------------------------------------------------------------------------

void cfgclass::LoadConfig()
{
    SetupDataFolder();
    std::lock_guard<std::recursive_mutex> hold(g_configLock);
    const double loadTime = GetUtcNow();
    const std::string cfgPath = DataFile("Vantle.cfg");
    const std::string oldPath = DataFile("Vantle.old");
    const std::string badPath = DataFile("Vantle.bad");
    bool triedBackup = false;
    bool cfgMissing = false;
    int activeId = 0;

    Attempt result = Attempt::kRetry;
    while (result == Attempt::kRetry) {
        // Every attempt starts from empty lists: a retry must not append the
        // backup's servers to those of the damaged file.
        GetCfgServerSection().Free();
        FreeDusList();
        cfgMissing = false;

        StartupLog("Attempting to open configuration file: %s", cfgPath.c_str());
        ActiveFileBegin(cfgPath.c_str(), "Vantle.cfg configuration file", 1, 2, 1, 0);
        activeId = 1;
        std::string source = cfgPath;
        int fd = open(cfgPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ActiveFileEnd(1, 1);
            StartupLog("The Vantle.cfg file does not exist. Checking for Vantle.old");
            ActiveFileBegin(oldPath.c_str(), "Vantle.old backup configuration file", 2, 2, 1, 0);
            activeId = 2;
            fd = open(oldPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                StartupLog("The Vantle.old backup configuration file does not exist.");
                result = Attempt::kNoFile;
                break;
            }
            StartupLog("Vantle.old exists; using it for the configuration");
            source = oldPath;
            cfgMissing = true;
            // The damaged-file paths below would copy Vantle.old onto itself.
            triedBackup = true;
        }
        struct stat info;
        const int64_t size = fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
        close(fd);
        StartupLog("Configuration file size = %d", static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));

        int code = kTioPastEnd;
        unsigned char* list = nullptr;
        int64_t listSize = 0;
        if (size >= kMinConfigFileSize && size <= kMaxConfigFileSize) {
            if (ReadWhole(source, kMaxConfigFileSize, "cfigtio", &list, &listSize) && listSize >= kMinConfigFileSize)
                code = TioValidate(list, 600, static_cast<int>(listSize), static_cast<int>(listSize));
        }
        if (code != kTioValid) {
            StartupLog("Configuration file failed validation. Error code = %d", code);
            memfree(list);
            StartupLog("Copying %s to %s", source.c_str(), badPath.c_str());
            CopyFileAtomic(source, badPath);
            ActiveFileEnd(activeId, 1);
            activeId = 0;
            if (triedBackup) {
                StartupLog("We have already tried the backup file");
                result = Attempt::kNoFile;
                break;
            }
            triedBackup = true;
            if (CopyFileAtomic(oldPath, cfgPath)) {
                StartupLog("Attempting to use backup file, %s", oldPath.c_str());
                continue;
            }
            StartupLog("Unable to use backup file, %s\n", oldPath.c_str());
            result = Attempt::kNoFile;
            break;
        }

        ReadSettings(list, static_cast<int>(listSize), loadTime);
        if (GetCfgServerSection().Read(list, static_cast<int>(listSize)) == 0) {
            StartupLog("Saving %s as %s", source.c_str(), badPath.c_str());
            CopyFileAtomic(source, badPath);
            if (!triedBackup) {
                triedBackup = true;
                StartupLog("Using backup file: %s", oldPath.c_str());
                if (CopyFileAtomic(oldPath, cfgPath)) {
                    memfree(list);
                    ActiveFileEnd(activeId, 1);
                    activeId = 0;
                    continue;
                }
            } else {
                StartupLog("We've already tried the backup file");
            }
        }

        int32_t dusCount = 0;
        TioGetInt(list, 35, &dusCount);
        const int dusLength = TioValueLength(list, 36);
        if (dusLength > 0)
            ReadDusList(TioFind(list, 36), dusLength, dusCount);
        if (passwordCheckValue.IsEmpty())
            g_Unlocked.store(1, std::memory_order_release);
        memfree(list);
        GetCfgServerSection().ResetByteCounts();
        StartupLog("Finished extracting information from the configuration file.");
        result = Attempt::kLoaded;
    }

    if (result == Attempt::kNoFile) {
        StartupLog("There is no configuration file. Initializing all parameters.");
        GetCfgServerSection().Free();
        FreeDusList();
        SetNewInstallationValues();
        lastSaveTime = loadTime;
        SetSelectionsFromSearchClient();
        CompileExclusion();
        GetCfgServerSection().AddFirstServer();
        g_Unlocked.store(1, std::memory_order_release);
        saveNeeded = 1;
        cfgMissing = false;
    }

    if (activeId != 0)
        ActiveFileEnd(activeId, 1);
    if (cfgMissing)
        saveNeeded = 1;
    InitFileLocator();
    loaded = 1;
    StartupLog("Finished configuration file setup");
}

// ---- Save ---------------------------------------------------------------------------------

bool cfgclass::SaveConfig()
{
    if (loaded == 0)
        return true;
    if (g_StartupFailed.load()) {
        saveNeeded = 0;
        return true;
    }
    std::lock_guard<std::recursive_mutex> hold(g_configLock);
    if (g_saveNesting > 0)
        return true;
    // A configuration without servers is never stored.
    if (!GetCfgServerSection().AnyHasAddress())
        return true;
    g_saveNesting++;
    lastSaveTime = GetUtcNow();

    int serverLength = 0;
    int currentId = 0;
    int serverCount = 0;
    unsigned char* servers = GetCfgServerSection().Write(&serverLength, &currentId, &serverCount);
    int dusLength = 0;
    int dusCount = 0;
    unsigned char* dus = PutDusList(&dusLength, &dusCount);

    TioList out;
    out.TioPuti(89, currentId);
    // Tag 115 repeats the count; a reader takes the first record of a tag, so
    // a later tag 115 could never be read back and is not written.
    out.TioPuti(115, serverCount);
    out.TioPuti(87, serverCount);
    out.TioPutb(88, servers, serverLength, false);
    WriteSettings(out);
    out.TioPuti(35, dusCount);
    out.TioPutb(36, dus, dusLength, false);
    int length = 0;
    unsigned char* bytes = out.TioFinish(&length);
    memfree(servers);
    memfree(dus);

    const std::string path = DataFile("Vantle.cfg");
    bool ok = true;
    if (length > kMaxConfigFileSize) {
        // A load refuses files this large: writing it would lose every setting.
        LogEvent(g_EventLog.load(), kEventError,
                 "Configuration not saved: %d bytes is more than the %d a configuration file may hold", length,
                 kMaxConfigFileSize);
        ok = false;
    } else {
        if (skipRotation == 0 && !g_StartupFailed.load() && GetCfgServerSection().FirstHasAddress())
            RotateBackups();
        if (!ReplaceFile(path, bytes, static_cast<size_t>(length), true)) {
            const int error = errno;
            LogEvent(g_EventLog.load(), kEventError, "Unable to save the configuration file %s: %s", path.c_str(),
                     std::strerror(error));
            ok = false;
        }
    }
    memfree(bytes);
    if (ok)
        saveNeeded = 0;
    g_saveNesting--;
    return ok;
}

void cfgclass::RotateBackups()
{
    const std::string cfgPath = DataFile("Vantle.cfg");
    const std::string oldPath = DataFile("Vantle.old");
    const std::string ol2Path = DataFile("Vantle.ol2");
    const std::string ol3Path = DataFile("Vantle.ol3");
    const double now = GetUtcNow();
    double last = g_lastRotation.load();
    if (last == 0) {
        double written = 0;
        if (GetFileInfo(oldPath.c_str(), nullptr, nullptr, &written, nullptr) != 0)
            last = written;
    }
    // A clock that went back counts as a day passed.
    const double since = now - last;
    if (last != 0 && since >= 0 && since < kRotationInterval)
        return;

    unlink(ol3Path.c_str());
    rename(ol2Path.c_str(), ol3Path.c_str());
    rename(oldPath.c_str(), ol2Path.c_str());
    RunHook("rotating");
    // Vantle.cfg stays where it is: the new Vantle.old is a second name of it
    // (or a copy), and the save that follows replaces Vantle.cfg by rename.
    if (Exists(cfgPath) && link(cfgPath.c_str(), oldPath.c_str()) != 0)
        CopyFileAtomic(cfgPath, oldPath);
    SyncFolder(cfgPath);
    g_lastRotation.store(now);
}

void cfgclass::ClearSearchHistories()
{
    if (clearMp3HistoryOnExit != 0 && mp3SearchHistory.IsSet()) {
        mp3SearchHistory.Clear();
        saveNeeded = 1;
    }
    if (clearBinaryHistoryOnExit != 0 && binarySearchHistory.IsSet()) {
        binarySearchHistory.Clear();
        saveNeeded = 1;
    }
    clearMp3HistoryOnExit = 0;
    clearBinaryHistoryOnExit = 0;
    if (saveNeeded != 0)
        SaveConfig();
}

// ---- Exclusion ------------------------------------------------------------------------------

bool cfgclass::SetExclusionText(const char* text, std::string* errorText)
{
    exclusionText.Set(text);
    return CompileExclusion(errorText);
}

void cfgclass::DropCompiledExclusion()
{
    RexClass* rex = nullptr;
    SearchExpr* expr = nullptr;
    std::unique_lock<std::shared_mutex> hold(m_exclusionLock);
    std::swap(rex, m_exclusionRex);
    std::swap(expr, m_exclusionExpr);
    hold.unlock();
    // A screening thread that still searches holds the shared lock: both are
    // freed only after it has let go.
    delete rex;
    delete expr;
}

bool cfgclass::CompileExclusion(std::string* errorText)
{
    RexClass* rex = nullptr;
    SearchExpr* expr = nullptr;
    bool compiled = true;
    const std::string text = exclusionText.Get();
    if (!text.empty()) {
        if (exclusionIsRegex != 0) {
            rex = new RexClass();
            const int code = rex->rex_parse(text.c_str());
            if (code != kRexOk) {
                if (errorText != nullptr)
                    *errorText = rex->ErrorText(code);
                delete rex;
                rex = nullptr;
                compiled = false;
            }
        } else {
            expr = new SearchExpr();
            const int code = expr->Parse(text.c_str());
            if (code != kSearchExprOk) {
                if (errorText != nullptr) {
                    char message[200];
                    GetSearchExprError(code, message, sizeof message);
                    *errorText = message;
                }
                delete expr;
                expr = nullptr;
                compiled = false;
            }
        }
    }
    std::unique_lock<std::shared_mutex> hold(m_exclusionLock);
    std::swap(rex, m_exclusionRex);
    std::swap(expr, m_exclusionExpr);
    hold.unlock();
    delete rex;
    delete expr;
    return compiled;
}

bool cfgclass::HasCompiledExclusion() const
{
    std::shared_lock<std::shared_mutex> hold(m_exclusionLock);
    return m_exclusionRex != nullptr || m_exclusionExpr != nullptr;
}

bool cfgclass::ExclusionMatches(const char* text) const
{
    std::shared_lock<std::shared_mutex> hold(m_exclusionLock);
    if (m_exclusionRex != nullptr)
        return m_exclusionRex->rex_cmp(text);
    if (m_exclusionExpr != nullptr)
        return m_exclusionExpr->Find(text);
    return false;
}

// ---- Companions ----------------------------------------------------------------------------------

void InitFileLocator()
{
    StartupLog("Initializing file locator information");
    GetCfgServerSection().InitSearchRoles();
}

bool IsProtectionOn() { return !cfg.passwordCheckValue.IsEmpty(); }

ThreadPriority PriorityFromSetting(int value)
{
    switch (value) {
    case 30: return ThreadPriority::Lowest;
    case 60: return ThreadPriority::BelowNormal;
    case 110: return ThreadPriority::AboveNormal;
    default: return ThreadPriority::Normal;
    }
}

void FreeServerList() { GetCfgServerSection().Free(); }

void SetConfigSaveHook(CfgSaveHook hook) { g_saveHook.store(hook); }
void ResetRotationTime() { g_lastRotation.store(0.0); }
