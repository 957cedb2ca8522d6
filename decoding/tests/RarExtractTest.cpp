// RAR extraction against libarchive's own reading of the same sets and
// against bsdtar's listing: sample archives of both formats, sets written by
// the test writer, encrypted and hostile archives, first-volume lookup,
// encrypted storage, and the PAR2 repair of a set missing a volume.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/FileNames.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "decoding/RarVolumes.h"
#include "decoding/tests/RarTestSupport.h"
#include "decoding/tests/RarTestWriter.h"

using rartest::RarFixture;
using rartest::Seen;

namespace {

struct SampleSet
{
    const char* stem;    // name before the volume suffix
    const char* suffix;  // "%d" formats the volume number; empty for one archive
    int volumes;
    bool extracts;  // false: libarchive 3.6.2 fails on it
};

// The unencrypted samples. The four-volume PPMd set fails near its end in the
// archive reader ("File CRC error").
const SampleSet kSampleSets[] = {
    {"test_read_format_rar", "", 1, true},
    {"test_read_format_rar_compress_normal", "", 1, true},
    {"test_read_format_rar_compress_best", "", 1, true},
    {"test_read_format_rar_binary_data", "", 1, true},
    {"test_read_format_rar_unicode", "", 1, true},
    {"test_read_format_rar5_stored", "", 1, true},
    {"test_read_format_rar5_compressed", "", 1, true},
    {"test_read_format_rar5_multiple_files", "", 1, true},
    {"test_read_format_rar5_solid", "", 1, true},
    {"test_read_format_rar5_unicode", "", 1, true},
    {"test_read_format_rar5_symlink", "", 1, true},
    {"test_rar_multivolume_single_file", ".part%d", 3, true},
    {"test_rar_multivolume_multiple_files", ".part%d", 6, true},
    {"test_rar_multivolume_uncompressed_files", ".part%02d", 10, true},
    {"test_read_format_rar5_multiarchive", ".part%02d", 8, true},
    {"test_read_format_rar5_multiarchive_solid", ".part%02d", 4, true},
    {"test_read_format_rar_multivolume", ".part%04d", 4, false},
};

std::vector<std::string> SampleNames(const SampleSet& set)
{
    std::vector<std::string> names;
    for (int v = 1; v <= set.volumes; ++v) {
        char suffix[32] = "";
        if (set.suffix[0])
            std::snprintf(suffix, sizeof(suffix), set.suffix, v);
        names.push_back(std::string(set.stem) + suffix + ".rar");
    }
    return names;
}

// The regular entries bsdtar lists ("-" lines, hard links left out), by name.
std::multiset<std::string> BsdtarRegularNames(const std::string& archive)
{
    const std::string listing = decodetest::Capture("LC_ALL=C.UTF-8 bsdtar -tvf '" + archive + "' 2>/dev/null");
    std::multiset<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '-' || line.find(" link to ") != std::string::npos)
            continue;
        // mode, links, uid, gid, size, month, day, year or time, then the name.
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 8; ++i)
            fields >> field;
        std::string name;
        std::getline(fields, name);
        names.insert(name.substr(name.find_first_not_of(' ')));
    }
    return names;
}

}  // namespace

class RarExtract : public RarFixture
{
protected:
    // Extracts the set of path into Path("out").
    int Run(const std::string& path, Seen& seen, const std::vector<std::string>& pars = {}, bool stored = false)
    {
        RAR3class rar;
        rartest::Connect(rar, seen);
        EXPECT_TRUE(rar.SetDestFolder(Path("out").c_str()));
        rar.SetOption(stored);
        for (const std::string& par : pars)
            rar.AddParFile(par.c_str());
        const int result = rar.Extract(path.c_str());
        m_repairTried = rar.ParRepairTried();
        return result;
    }
    bool m_repairTried = false;
};

// Every unencrypted sample set gives exactly the regular files libarchive
// reads from it itself, under their bare safe names, with equal SHA-1s; single
// archives also match bsdtar's listing.
TEST_F(RarExtract, SampleSetsGiveTheRegularFilesLibarchiveReads)
{
    REQUIRE_RAR_SAMPLES();
    REQUIRE_TOOL("bsdtar");
    for (const SampleSet& set : kSampleSets) {
        SCOPED_TRACE(set.stem);
        std::filesystem::remove_all(Path("in"));
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directories(Path("in"));
        std::filesystem::create_directories(Path("out"));
        std::vector<std::string> volumes;
        for (const std::string& name : SampleNames(set)) {
            ASSERT_TRUE(Decode(name)) << name;
            volumes.push_back(Path("in/" + name));
        }
        std::vector<rartest::Entry> entries;
        const bool referenceOk = rartest::ReadReference(volumes, entries);
        if (set.volumes == 1) {
            std::multiset<std::string> names;
            for (const rartest::Entry& e : entries)
                names.insert(e.name);
            EXPECT_EQ(BsdtarRegularNames(volumes[0]), names);
        }
        Seen seen;
        // Asked for by its last volume, the set is read from its first.
        const int result = Run(volumes.back(), seen);
        if (set.extracts) {
            ASSERT_TRUE(referenceOk);
            EXPECT_EQ(0, result);
            EXPECT_TRUE(seen.errors.empty());
            EXPECT_EQ(rartest::ExpectedFiles(entries), rartest::FilesIn(Path("out")));
            EXPECT_EQ(static_cast<size_t>(set.volumes), seen.volumes.size());
            EXPECT_EQ(seen.created.size(), seen.done.size());
            EXPECT_FALSE(m_repairTried);
        } else {
            EXPECT_NE(0, result);
            ASSERT_FALSE(seen.errors.empty());
            EXPECT_EQ(kRarDamagedText, seen.errors[0]);
            // What is left are whole files of the set, never a partial one.
            const auto expected = rartest::ExpectedFiles(entries);
            for (const auto& [name, sha1] : rartest::FilesIn(Path("out")))
                EXPECT_TRUE(expected.count(name) && expected.at(name) == sha1) << name;
        }
    }
}

// The three encrypted samples give the encrypted text at once, with no PAR2
// pass, and no file at all, not even an empty one.
TEST_F(RarExtract, EncryptedSamplesAreRefusedWithoutRepairOrFiles)
{
    REQUIRE_RAR_SAMPLES();
    for (const char* name : {"test_read_format_rar4_encrypted.rar", "test_read_format_rar_encryption_header.rar",
                             "test_read_format_rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Decode(name));
        const std::string par = Path("in/set.par2");
        decodetest::WriteAll(par, "not a par2 file");
        Seen seen;
        EXPECT_EQ(kRarEncrypted, Run(Path(std::string("in/") + name), seen, {par}));
        ASSERT_EQ(1u, seen.errors.size());
        EXPECT_STREQ(kRarEncryptedText, seen.errors[0].c_str());
        EXPECT_FALSE(m_repairTried);
        EXPECT_TRUE(seen.created.empty());
        EXPECT_TRUE(rartest::FilesIn(Path("out")).empty());
    }
}

// Damaged and hostile samples fail cleanly or give only what they hold; nothing
// is ever written outside the destination, and no partial file stays.
TEST_F(RarExtract, HostileSamplesWriteNothingOutsideTheDestination)
{
    REQUIRE_RAR_SAMPLES();
    const char* names[] = {"test_read_format_rar_invalid1.rar",          "test_read_format_rar_noeof.rar",
                           "test_read_format_rar_overflow.rar",          "test_read_format_rar_symlink_huge.rar",
                           "test_read_format_rar5_truncated_huff.rar",   "test_read_format_rar5_bad_tables.rar",
                           "test_read_format_rar5_distance_overflow.rar"};
    for (const char* name : names)
        ASSERT_TRUE(Decode(name)) << name;
    const auto before = rartest::FilesIn(Path(""));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Seen seen;
        const int result = Run(Path(std::string("in/") + name), seen);
        if (result != 0) {
            ASSERT_FALSE(seen.errors.empty());
            EXPECT_EQ(kRarDamagedText, seen.errors[0]);
        }
        // Every file made was either finished whole or deleted again.
        for (const std::string& created : seen.created)
            if (seen.done.size() < seen.created.size() && created == seen.created.back())
                EXPECT_FALSE(std::filesystem::exists(created)) << created;
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directories(Path("out"));
    }
    EXPECT_EQ(before, rartest::FilesIn(Path("")));
}

// Sets from the test writer: stored RAR 4, files split across volumes, names
// with folders, duplicates and hostile paths; old and new volume naming.
TEST_F(RarExtract, WrittenSetsGiveBareSafeNamesWithNumberedDuplicates)
{
    REQUIRE_TOOL("bsdtar");
    const std::vector<rartest::StoredFile> files = {
        rartest::SeededFile("a/dup.bin", 70000, 1),
        rartest::SeededFile("b/dup.bin", 12345, 2),
        rartest::SeededFile("c\\dup.bin", 1, 3),
        rartest::SeededFile("../../evil.txt", 999, 4),
        rartest::SeededFile("/abs/evil2.txt", 4096, 5),
        rartest::SeededFile("C:evil3.txt", 100, 6),
        rartest::TextFile("empty.txt", ""),
        rartest::SeededFile("deep/er/still/big.dat", 300001, 7),
    };
    struct Case
    {
        const char* label;
        int64_t volumeData;
        bool partStyle;
        const char* askFor;  // volume suffix asked for; the extraction starts at the first
    };
    const Case cases[] = {
        {"single", 0, true, ".rar"},
        {"new naming", 40000, true, ".part05.rar"},
        {"old naming", 40000, false, ".r03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(Path("in"));
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directories(Path("in"));
        std::filesystem::create_directories(Path("out"));
        const auto volumes = rartest::WriteStoredRar4(Path("in/set"), files, c.volumeData, c.partStyle);
        ASSERT_FALSE(volumes.empty());
        std::vector<rartest::Entry> entries;
        ASSERT_TRUE(rartest::ReadReference(volumes, entries));
        ASSERT_EQ(files.size(), entries.size());
        if (volumes.size() == 1) {
            std::multiset<std::string> names;
            // libarchive reads '\\' in a RAR 4 name as a folder separator.
            for (rartest::StoredFile f : files) {
                std::replace(f.name.begin(), f.name.end(), '\\', '/');
                names.insert(f.name);
            }
            EXPECT_EQ(names, BsdtarRegularNames(volumes[0]));
        }
        Seen seen;
        EXPECT_EQ(0, Run(Path("in/set") + c.askFor, seen));
        EXPECT_TRUE(seen.errors.empty());
        const auto got = rartest::FilesIn(Path("out"));
        EXPECT_EQ(rartest::ExpectedFiles(entries), got);
        EXPECT_TRUE(got.count("dup.bin") && got.count("dup-1.bin") && got.count("dup-2.bin"));
        EXPECT_TRUE(got.count("evil.txt") && got.count("evil2.txt") && got.count("evil3.txt"));
        EXPECT_EQ(volumes.size(), seen.volumes.size());
        // A second extraction into the same folder never replaces a file.
        Seen again;
        EXPECT_EQ(0, Run(Path("in/set") + c.askFor, again));
        EXPECT_EQ(2 * got.size(), rartest::FilesIn(Path("out")).size());
        EXPECT_TRUE(rartest::FilesIn(Path("out")).count("dup-3.bin"));
        EXPECT_FALSE(std::filesystem::exists(Path("evil.txt")));
        EXPECT_FALSE(std::filesystem::exists(Path("in/evil.txt")));
    }
}

// The SHA-1 of a written file's data.
std::string Sha1Of(const rartest::StoredFile& f)
{
    std::string data(static_cast<size_t>(f.size), '\0');
    if (f.size > 0)
        f.fill(0, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return decodetest::Sha1Hex(data);
}

// A volume that ends exactly where a file ends: the next file starts whole in
// the next volume. libarchive's reader stops at that volume's end block (its
// own multi-volume opening misses the later files); every file still comes out.
TEST_F(RarExtract, FileEndingAtAVolumeEndDoesNotEndTheSet)
{
    const std::vector<rartest::StoredFile> files = {rartest::SeededFile("first.bin", 60000, 21),
                                                    rartest::SeededFile("second.bin", 30000, 22),
                                                    rartest::SeededFile("third.bin", 100, 23)};
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), files, 30000, true);
    ASSERT_EQ(4u, volumes.size());
    Seen seen;
    EXPECT_EQ(0, Run(volumes[0], seen));
    std::map<std::string, std::string> expected;
    for (const rartest::StoredFile& f : files)
        expected[f.name] = Sha1Of(f);
    EXPECT_EQ(expected, rartest::FilesIn(Path("out")));
    EXPECT_EQ(volumes, seen.volumes);
}

// A volume set renamed to old naming extracts from any of its volumes.
TEST_F(RarExtract, RenamedSampleSetExtractsFromAnyVolume)
{
    REQUIRE_RAR_SAMPLES();
    std::vector<std::string> renamed;
    for (int v = 1; v <= 10; ++v) {
        char name[80];
        std::snprintf(name, sizeof(name), "test_rar_multivolume_uncompressed_files.part%02d.rar", v);
        ASSERT_TRUE(Decode(name));
        char ext[8];
        RarVolumeExtension(v - 1, false, ext, sizeof(ext));
        const std::string target = Path(std::string("in/x") + ext);
        std::filesystem::rename(Path(std::string("in/") + name), target);
        renamed.push_back(target);
    }
    std::vector<rartest::Entry> entries;
    ASSERT_TRUE(rartest::ReadReference(renamed, entries));
    for (const std::string& start : {renamed[0], renamed[4], renamed[9]}) {
        SCOPED_TRACE(start);
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directories(Path("out"));
        Seen seen;
        EXPECT_EQ(0, Run(start, seen));
        EXPECT_EQ(rartest::ExpectedFiles(entries), rartest::FilesIn(Path("out")));
        ASSERT_FALSE(seen.volumes.empty());
        EXPECT_EQ(renamed[0], seen.volumes[0]);
    }
}

TEST_F(RarExtract, FirstVolumePathFindsAnExistingFirstVolume)
{
    struct Case
    {
        std::vector<const char*> present;
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {{"x.part01.rar", "x.part03.rar"}, "x.part03.rar", "x.part01.rar"},
        {{"x.part03.rar"}, "x.part03.rar", "x.part03.rar"},
        {{"x.part0001.rar"}, "x.part0004.rar", "x.part0001.rar"},
        {{"x.part1.rar"}, "x.part7.rar", "x.part1.rar"},
        {{"x.rar", "x.r03"}, "x.r03", "x.rar"},
        {{"x.r03"}, "x.r03", "x.r03"},
        {{"X.RAR"}, "X.R00", "X.RAR"},
        {{"x.rar"}, "x.rar", "x.rar"},
        {{"x.part01.rar"}, "x.part01.rar", "x.part01.rar"},
        {{"x.part01.rar"}, "xpart03.rar", "xpart03.rar"},
        {{"x.avi"}, "x.avi", "x.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::filesystem::remove_all(Path("in"));
        std::filesystem::create_directories(Path("in"));
        for (const char* name : c.present)
            decodetest::WriteAll(Path(std::string("in/") + name), "x");
        char path[kPathSize];
        std::snprintf(path, sizeof(path), "%s", Path(std::string("in/") + c.given).c_str());
        RAR3class::FirstVolumePath(path, false);
        EXPECT_EQ(Path(std::string("in/") + c.expected), path);
    }
}

// The destination is taken whole up to the path size; a name that would not
// fit fails the pass, with nothing written.
TEST_F(RarExtract, DestinationPathsUpToThePathSize)
{
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), {rartest::SeededFile("name.bin", 10, 1)});
    ASSERT_EQ(1u, volumes.size());
    // A destination of 380 characters holds "name.bin".
    std::string deep = Path("d");
    while (deep.size() < 370)
        deep += "/" + std::string(std::min<size_t>(60, 370 - deep.size()), 'f');
    std::filesystem::create_directories(deep);
    RAR3class rar;
    Seen seen;
    rartest::Connect(rar, seen);
    ASSERT_TRUE(rar.SetDestFolder(deep.c_str()));
    EXPECT_EQ(0, rar.Extract(volumes[0].c_str()));
    EXPECT_TRUE(std::filesystem::exists(deep + "/name.bin"));
    // One where the name no longer fits.
    std::string deeper = deep;
    while (deeper.size() < 395)
        deeper += "g";
    std::filesystem::create_directories(deeper);
    RAR3class tooLong;
    Seen seen2;
    rartest::Connect(tooLong, seen2);
    ASSERT_TRUE(tooLong.SetDestFolder(deeper.c_str()));
    EXPECT_NE(0, tooLong.Extract(volumes[0].c_str()));
    EXPECT_TRUE(seen2.created.empty());
    EXPECT_FALSE(tooLong.ParRepairTried());
    EXPECT_TRUE(std::filesystem::is_empty(deeper));
    char tooMuch[kPathSize + 10];
    std::memset(tooMuch, 'h', sizeof(tooMuch) - 1);
    tooMuch[sizeof(tooMuch) - 1] = 0;
    EXPECT_FALSE(tooLong.SetDestFolder(tooMuch));
}

// In encrypted storage the volumes are read by their stored names through the
// cipher, and every file is written the same way: no plain name reaches the disk.
TEST_F(RarExtract, EncryptedStorageKeepsNoPlainNameOnDisk)
{
    const unsigned char key[] = {0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68, 0xac, 0xe0};
    SetDataKey(key, sizeof(key));
    const std::vector<rartest::StoredFile> files = {rartest::SeededFile("movie.avi", 90000, 9),
                                                    rartest::SeededFile("sub/readme.txt", 500, 10)};
    std::filesystem::create_directories(Path("plain"));
    const auto volumes = rartest::WriteStoredRar4(Path("plain/set"), files, 30001, true);
    ASSERT_FALSE(volumes.empty());
    std::vector<rartest::Entry> entries;
    ASSERT_TRUE(rartest::ReadReference(volumes, entries));
    // Store each volume under its enciphered name with enciphered bytes.
    for (const std::string& volume : volumes) {
        std::string bytes = decodetest::ReadAll(volume);
        CryptBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
        const std::string plain = Path("in/" + std::filesystem::path(volume).filename().string());
        char stored[kPathSize];
        EncryptPathName(plain.c_str(), stored);
        decodetest::WriteAll(stored, bytes);
    }
    Seen seen;
    const int result = Run(Path("in/set.part02.rar"), seen, {}, true);
    SetDataKey(nullptr, 0);
    EXPECT_EQ(0, result);
    EXPECT_EQ(volumes.size(), seen.volumes.size());
    const auto expected = rartest::ExpectedFiles(entries);
    const auto got = rartest::FilesIn(Path("out"));
    ASSERT_EQ(expected.size(), got.size());
    SetDataKey(key, sizeof(key));
    for (const auto& [name, sha1] : expected) {
        char stored[kPathSize];
        EncryptPathName(Path("out/" + name).c_str(), stored);
        // Stored names differ from plain ones wherever the build scrambles names.
        if (Path("out/" + name) != stored)
            EXPECT_FALSE(got.count(name)) << name << " stored under its plain name";
        std::string bytes = decodetest::ReadAll(stored);
        EXPECT_NE(sha1, decodetest::Sha1Hex(bytes)) << name << " stored in clear";
        CryptBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0);
        EXPECT_EQ(sha1, decodetest::Sha1Hex(bytes)) << name;
    }
    SetDataKey(nullptr, 0);
}

// A volume set missing one volume: the first pass fails, the set is repaired
// from its PAR2 files, a second pass from the first volume succeeds, and the
// rebuilt volume is deleted at the end. Without PAR2 files the set fails once.
TEST_F(RarExtract, MissingVolumeIsRepairedThroughPar2)
{
    REQUIRE_TOOL("par2");
    const std::vector<rartest::StoredFile> files = {rartest::SeededFile("one.bin", 200000, 11),
                                                    rartest::SeededFile("two.bin", 123457, 12)};
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), files, 64000, true);
    ASSERT_GE(volumes.size(), 5u);
    std::vector<rartest::Entry> entries;
    ASSERT_TRUE(rartest::ReadReference(volumes, entries));
    std::string command = "cd '" + Path("in") + "' && par2 create -qq -s8000 -r20 set.par2";
    for (const std::string& v : volumes)
        command += " '" + std::filesystem::path(v).filename().string() + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    std::filesystem::remove(volumes[2]);

    // Without PAR2 files: one failed pass and one failed repair; a recovery
    // volume beside the set is named as unusable.
    {
        Seen seen;
        EXPECT_EQ(kRarFailed, Run(volumes[0], seen));
        EXPECT_TRUE(m_repairTried);
        EXPECT_EQ(std::vector<std::string>{kRarDamagedText}, seen.errors);
        EXPECT_EQ(1, seen.resets);
        EXPECT_FALSE(std::filesystem::exists(volumes[2]));
        decodetest::WriteAll(Path("in/set.part01.rev"), "recovery");
        Seen withRev;
        EXPECT_EQ(kRarFailed, Run(volumes[0], withRev));
        EXPECT_EQ((std::vector<std::string>{kRarDamagedText, kRarRecoveryVolumesText}), withRev.errors);
        std::filesystem::remove(Path("in/set.part01.rev"));
    }
    std::filesystem::remove_all(Path("out"));
    std::filesystem::create_directories(Path("out"));

    std::vector<std::string> pars;
    for (const auto& e : std::filesystem::directory_iterator(Path("in")))
        if (e.path().extension() == ".par2")
            pars.push_back(e.path().string());
    Seen seen;
    EXPECT_EQ(0, Run(volumes[1], seen, pars));
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(2, seen.resets);
    EXPECT_EQ(rartest::ExpectedFiles(entries), rartest::FilesIn(Path("out")));
    EXPECT_EQ(volumes[0], seen.volumes.front());
    // The volume the repair made is gone again; the others stay.
    EXPECT_FALSE(std::filesystem::exists(volumes[2]));
    for (size_t i = 0; i < volumes.size(); ++i)
        if (i != 2)
            EXPECT_TRUE(std::filesystem::exists(volumes[i])) << volumes[i];
}

// In a child: the calling thread becomes the window thread; 0 when both
// entry points refuse it.
int ExtractOnWindowThread(const std::string& archive, const std::string& out)
{
    SetWindowThread();
    RAR3class rar;
    rar.SetDestFolder(out.c_str());
    rar.AddParFile(archive.c_str());
    const bool refused = rar.Extract(archive.c_str()) == kRarWrongThread && rar.DoPARprocessing(archive.c_str()) == 1 &&
                         !rar.ParRepairTried();
    return refused ? 0 : 1;
}

// In a child: files may not grow past 64 KiB; 0 when the pass failed as damaged
// with the small file whole and no trace of the file that did not fit.
int ExtractWithSmallFileLimit(const std::string& archive, const std::string& out, const std::string& smallSha1)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 65536;
    setrlimit(RLIMIT_FSIZE, &limit);
    RAR3class rar;
    Seen seen;
    rartest::Connect(rar, seen);
    rar.SetDestFolder(out.c_str());
    const int result = rar.Extract(archive.c_str());
    const bool sound = result == kRarFailed && !seen.errors.empty() && seen.errors[0] == kRarDamagedText &&
                       seen.done.size() == 1 && !std::filesystem::exists(out + "/big.bin") &&
                       decodetest::Sha1Hex(decodetest::ReadAll(out + "/small.bin")) == smallSha1;
    if (!sound)
        std::fprintf(stderr, "result %d, %zu errors, %zu done, big.bin %s\n", result, seen.errors.size(),
                     seen.done.size(), std::filesystem::exists(out + "/big.bin") ? "left" : "gone");
    return sound ? 0 : 1;
}

// The window thread never waits for the lock that an extraction or a repair
// holds for minutes: both refuse it. Run in a child, so that no later test
// finds its thread taken for the window thread.
TEST_F(RarExtract, WindowThreadIsRefused)
{
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), {rartest::SeededFile("a.bin", 100, 1)});
    ASSERT_EQ(1u, volumes.size());
    const std::string out = Path("out");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ExtractOnWindowThread(volumes[0], out)), ::testing::ExitedWithCode(0), "");
}

// A write that fails (a file may not grow past 64 KiB here) fails the pass and
// deletes the partial file; whole files written before it stay.
TEST_F(RarExtract, FailedWriteFailsThePassAndDeletesThePartialFile)
{
    const std::vector<rartest::StoredFile> files = {rartest::SeededFile("small.bin", 1000, 1),
                                                    rartest::SeededFile("big.bin", 300000, 2)};
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), files);
    ASSERT_EQ(1u, volumes.size());
    const std::string out = Path("out");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ExtractWithSmallFileLimit(volumes[0], out, Sha1Of(files[0]))), ::testing::ExitedWithCode(0),
                "");
}

// A program that is stopping ends the pass as cancelled, with no repair and no file.
TEST_F(RarExtract, StoppingCancelsThePass)
{
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), {rartest::SeededFile("a.bin", 100000, 1)});
    ASSERT_EQ(1u, volumes.size());
    g_Stopping.store(true);
    Seen seen;
    const int result = Run(volumes[0], seen, {volumes[0]});
    g_Stopping.store(false);
    EXPECT_EQ(kRarCancelled, result);
    EXPECT_FALSE(m_repairTried);
    EXPECT_TRUE(rartest::FilesIn(Path("out")).empty());
}

// DoPARprocessing without usable PAR2 files reports failure and deletes nothing
// of the set.
TEST_F(RarExtract, RepairWithoutParFilesFails)
{
    const auto volumes = rartest::WriteStoredRar4(Path("in/set"), {rartest::SeededFile("a.bin", 100000, 1)}, 30000);
    ASSERT_EQ(4u, volumes.size());
    RAR3class rar;
    Seen seen;
    rartest::Connect(rar, seen);
    EXPECT_EQ(1, rar.DoPARprocessing(volumes[2].c_str()));
    EXPECT_TRUE(rar.ParRepairTried());
    EXPECT_EQ(volumes[0], rar.GetArchivePath());
    for (const std::string& v : volumes)
        EXPECT_TRUE(std::filesystem::exists(v)) << v;
}
