#pragma once
// Helpers of the RAR extraction tests: the sample archives decoded into the
// test's folder, a reference reader of a set through libarchive's own file
// opening, and the names the extraction must give each regular entry.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/RAR3class.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "decoding/tests/RarFixtures.h"

namespace rartest {

// The sample archives, kept uuencoded with the tests.
inline std::string FixtureFolder() { return rarfixtures::Folder(); }

// One regular entry: its stored name and the SHA-1 of its data.
struct Entry
{
    std::string name;
    std::string sha1;
};

// Reads every regular entry of the volumes (in order) with libarchive opening
// the files itself; false when any header or data read fails.
inline bool ReadReference(const std::vector<std::string>& volumes, std::vector<Entry>& entries)
{
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t previous = uselocale(utf8);
    std::vector<const char*> names;
    for (const std::string& v : volumes)
        names.push_back(v.c_str());
    names.push_back(nullptr);
    archive* a = archive_read_new();
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    bool ok = archive_read_open_filenames(a, names.data(), 65536) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (ok && (status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            continue;
        std::string data;
        char buffer[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof(buffer))) > 0)
            data.append(buffer, static_cast<size_t>(n));
        if (n < 0)
            ok = false;
        entries.push_back({archive_entry_pathname(entry), decodetest::Sha1Hex(data)});
    }
    ok = ok && status == ARCHIVE_EOF;
    archive_read_free(a);
    uselocale(previous);
    freelocale(utf8);
    return ok;
}

// The names the extraction gives the entries in order: the part after the
// last '/', '\\' or ':', made safe; a repeated name gets "-1", "-2", ...
// before its extension. Maps each name to its SHA-1.
inline std::map<std::string, std::string> ExpectedFiles(const std::vector<Entry>& entries)
{
    std::map<std::string, std::string> files;
    for (const Entry& e : entries) {
        std::string bare = e.name;
        const size_t cut = bare.find_last_of("/\\:");
        if (cut != std::string::npos)
            bare = bare.substr(cut + 1);
        char safe[kPathSize];
        if (!MakeSafeFileName(bare.c_str(), safe))
            continue;
        std::string name = safe;
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
        for (int n = 1; files.count(name); ++n)
            name = stem + "-" + std::to_string(n) + ext;
        files[name] = e.sha1;
    }
    return files;
}

// Every file below folder (relative path -> SHA-1).
inline std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_directory())
            files[std::filesystem::relative(it->path(), folder).string()] =
                decodetest::Sha1Hex(decodetest::ReadAll(it->path().string()));
    return files;
}

// What the callbacks of one extraction saw.
struct Seen
{
    std::vector<std::string> volumes;
    std::vector<std::string> created;
    std::vector<int64_t> done;
    std::vector<std::string> errors;
    std::vector<std::string> messages;
    int resets = 0;
};

inline void Connect(RAR3class& rar, Seen& seen)
{
    rar.SetUserData(&seen);
    rar.SetVolumeCallback([](void* u, const char* p) { static_cast<Seen*>(u)->volumes.emplace_back(p); });
    rar.SetFileCreatedCallback([](void* u, const char* p) { static_cast<Seen*>(u)->created.emplace_back(p); });
    rar.SetFileDoneCallback([](void* u, int64_t n) { static_cast<Seen*>(u)->done.push_back(n); });
    rar.SetErrorCallback([](void* u, const char* t) { static_cast<Seen*>(u)->errors.emplace_back(t); });
    rar.SetMessageCallback([](void* u, const char* t) { static_cast<Seen*>(u)->messages.emplace_back(t); });
    rar.SetResetCallback([](void* u) { ++static_cast<Seen*>(u)->resets; });
    rar.SetProgressCallback([](void*, int) {});
}

class RarFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        std::filesystem::create_directories(Path("in"));
        std::filesystem::create_directories(Path("out"));
    }

    // Decodes the sample archive name (without ".uu") into Path("in").
    bool Decode(const std::string& name)
    {
        const std::string source = FixtureFolder() + "/" + name + ".uu";
        if (outside::FindOnPath("uudecode").empty())
            return false;
        const std::string target = Path("in/" + name);
        const std::string command = "uudecode -o '" + target + "' '" + source + "'";
        return std::system(command.c_str()) == 0;
    }
};

}  // namespace rartest

// Ends the test when the sample archives cannot be read: their folder is part
// of the checkout, so its absence is a fault (a failure); a missing uudecode
// is an outside tool, skipped or failed as every other.
#define REQUIRE_RAR_SAMPLES()                                                                                          \
    do {                                                                                                               \
        struct stat samplesStat_                                                                                       \
        {};                                                                                                            \
        if (::stat(rartest::FixtureFolder().c_str(), &samplesStat_) != 0)                                              \
            GTEST_FAIL() << "RAR sample archives not found at " << rartest::FixtureFolder();                           \
        REQUIRE_TOOL("uudecode");                                                                                      \
    } while (0)
