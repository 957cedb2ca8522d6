#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "decoding/RAR3class.h"
#include "decoding/par2/Par2Engine.h"

namespace {

// Names the engine may hand back for deletion.
constexpr int kMaxDeleteNames = 9999;

// The folder of a path up to, not including, its last '/'.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A name the engine listed is deleted only when it lies directly in the set's
// folder, its file-name part is already a safe name, and it is a regular file.
bool IsDeletableInFolder(const char* path, const std::string& folder, bool stored)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash || std::string(path, static_cast<size_t>(slash - path)) != folder)
        return false;
    char safe[kPathSize];
    if (!MakeSafeFileName(slash + 1, safe) || std::strcmp(safe, slash + 1) != 0)
        return false;
    char name[kPathSize];
    if (std::strlen(path) >= sizeof(name))
        return false;
    if (stored)
        EncryptPathName(path, name);
    else
        std::snprintf(name, sizeof(name), "%s", path);
    struct stat st
    {};
    return ::lstat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The name a plain path has on disk: enciphered in stored sets.
std::string DiskPath(const std::string& path, bool stored)
{
    if (!stored || path.size() >= static_cast<size_t>(kPathSize))
        return path;
    char name[kPathSize];
    EncryptPathName(path.c_str(), name);
    return name;
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names of the entries of a folder as they are on disk.
std::set<std::string> NamesInFolder(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace

// The set is verified and, when needed, repaired by the PAR2 engine in the
// folder of its first PAR2 file; the files the engine made go to the delete
// list, removed when the operation ends.
int RAR3class::RepairWithPar(bool showMessage)
{
    m_parRepairTried = true;
    if (m_parList.empty())
        return 0;
    if (showMessage) {
        ReportMessage("Using PAR files to recover missing and damaged RAR files...");
        if (m_onProgress)
            m_onProgress(m_user, -1);
    }
    const std::string folder = FolderOf(m_parList.front());
    Par2Engine engine;
    (void)engine.Begin();
    engine.Reset();
    engine.SetFolder(folder.c_str());
    if (m_encryptedStorage)
        engine.UseGroupCipher(true);
    for (const std::string& par : m_parList)
        (void)engine.AddFile(par.c_str());
    // A file the repair mended in place was there before it: it belongs to
    // the set (a member's volume) and is never deleted; only the files the
    // repair added (rebuilt volumes, links to renamed ones) are.
    const std::string diskFolder = FolderOf(DiskPath(m_parList.front(), m_encryptedStorage));
    const std::set<std::string> before = NamesInFolder(diskFolder);
    const Par2Result result = engine.Repair(true);
    m_parResult = result;
    m_parSummary = engine.GetSummary();
    for (int index = 0; index < kMaxDeleteNames; ++index) {
        char name[kPathSize];
        if (!engine.GetDeleteName(index, name, sizeof(name)) || !name[0])
            break;
        if (before.count(NameOf(DiskPath(name, m_encryptedStorage))) != 0)
            continue;
        if (IsDeletableInFolder(name, folder, m_encryptedStorage)) {
            m_deleteList.emplace_back(name);
            std::snprintf(m_previousVolume, sizeof(m_previousVolume), "%s", m_currentVolume);
        }
    }
    engine.Finish();
    if (showMessage)
        ReportMessage("%s", "");
    return IsPar2Success(result) ? 1 : 0;
}

int RAR3class::DoPARprocessing(const char* archivePath)
{
    if (IsWindowThread())
        return 1;
    const NamedLockHold hold(RarLock(), "DoPARprocessing");
    SetArchivePath(archivePath);
    FirstVolumePath();
    m_parRepairTried = true;
    int result = 0;
    if (!RepairWithPar(false)) {
        DeleteListedFiles("RAR3class::DoPARdel");
        result = 1;
    }
    return result;
}
