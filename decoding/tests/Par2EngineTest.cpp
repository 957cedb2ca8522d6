// The PAR2 engine against the par2 tool: sets made by "par2 create", damaged
// in the ways downloads are, verified and repaired by the engine, in plain and
// in enciphered storage; its verdict must equal par2 verify's exit code and its
// repairs must satisfy par2 verify.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Digest.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/Simd.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/par2/Par2Engine.h"
#include "decoding/par2/Par2Gf.h"
#include "decoding/par2/Par2Kernels.h"
#include "decoding/par2/Par2Set.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

int RunQuiet(const std::string& command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every regular file of a folder by name with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = e.is_regular_file() ? ReadFile(e.path()) : std::string("<not a file>");
    return files;
}

enum class Damage
{
    None,
    Spread1,
    Spread5,
    Spread20,
    Run5,
    Insert100,
    Remove100,
    Cut,
    FileMissing,
    Renamed,
    RenamedDamaged,
    IndexMissing,
    VolDamaged,
    BeyondRecovery,
    Edges,        // the first and last slice and one in the middle of the first two files
    ShiftedCopy,  // the first file missing; a copy with 100 bytes inserted under another name
};

struct SetShape
{
    const char* name;
    int files;
    int64_t fileSize;
    int blocks;
    int redundancy;
    const char* options;  // further "par2 create" options
};

struct Par2Case
{
    SetShape shape;
    Damage damage;
    bool enciphered;
};

// The data files of a shape and the PAR2 files "par2 create" made for them.
// Creating is the slow part, so each shape is made once per test program and
// copied for each case.
fs::path MadeSet(const SetShape& shape, std::vector<std::string>* files)
{
    static fs::path root;
    static std::map<std::string, std::vector<std::string>> made;
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-par2-sets-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return {};
        root = pattern;
        static struct Remover
        {
            ~Remover()
            {
                std::error_code ignored;
                fs::remove_all(root, ignored);
            }
        } remover;
    }
    fs::path folder = root / shape.name;
    auto it = made.find(shape.name);
    if (it != made.end()) {
        *files = it->second;
        return folder;
    }
    fs::create_directories(folder);
    std::mt19937 rng(1234);
    std::string names;
    files->clear();
    for (int f = 0; f < shape.files; ++f) {
        std::string data(static_cast<size_t>(shape.fileSize + f * 37), '\0');
        for (char& ch : data)
            ch = static_cast<char>(rng());
        std::string name = "data" + std::to_string(f) + ".bin";
        WriteFile(folder / name, data);
        files->push_back(name);
        names += " " + name;
    }
    // One thread: par2's threaded create spends far longer on small slices.
    if (RunQuiet("cd '" + folder.string() + "' && par2 create -q -t1 -b" + std::to_string(shape.blocks) + " -r" +
                 std::to_string(shape.redundancy) + " " + shape.options + " set.par2" + names) != 0)
        return {};
    made[shape.name] = *files;
    return folder;
}

// Overwrites count slices of file at spread or consecutive slice offsets.
void Overwrite(const fs::path& file, int64_t blockSize, int count, bool spread, std::mt19937& rng)
{
    std::string data = ReadFile(file);
    int64_t blocks = static_cast<int64_t>(data.size()) / blockSize;
    if (blocks == 0 || count == 0)
        return;
    for (int i = 0; i < count; ++i) {
        int64_t b = spread ? (i * blocks / count) : std::min<int64_t>(i, blocks - 1);
        for (int64_t j = 0; j < 32; ++j)
            data[static_cast<size_t>(b * blockSize + j)] = static_cast<char>(rng());
    }
    WriteFile(file, data);
}

void ApplyDamage(const fs::path& set, const std::vector<std::string>& files, const SetShape& shape, Damage damage,
                 std::mt19937& rng)
{
    int64_t total = 0;
    for (const std::string& f : files)
        total += static_cast<int64_t>(fs::file_size(set / f));
    int64_t blockSize = ((total + shape.blocks - 1) / shape.blocks + 3) / 4 * 4;
    int recovery = shape.blocks * shape.redundancy / 100;
    fs::path first = set / files[0];
    switch (damage) {
    case Damage::None: break;
    case Damage::Spread1: Overwrite(first, blockSize, std::max(1, shape.blocks / 100), true, rng); break;
    case Damage::Spread5: Overwrite(first, blockSize, std::max(1, shape.blocks * 5 / 100), true, rng); break;
    case Damage::Spread20: Overwrite(first, blockSize, std::max(1, shape.blocks * 20 / 100), true, rng); break;
    case Damage::Run5: Overwrite(first, blockSize, std::max(1, shape.blocks * 5 / 100), false, rng); break;
    case Damage::Insert100: {
        std::string d = ReadFile(first);
        d.insert(d.size() / 3, std::string(100, 'x'));
        WriteFile(first, d);
        break;
    }
    case Damage::Remove100: {
        std::string d = ReadFile(first);
        d.erase(d.size() / 3, 100);
        WriteFile(first, d);
        break;
    }
    case Damage::Cut: {
        std::string d = ReadFile(first);
        d.resize(d.size() * 9 / 10);
        WriteFile(first, d);
        break;
    }
    case Damage::FileMissing: fs::remove(set / files.back()); break;
    case Damage::Renamed: fs::rename(first, set / "renamed.bin"); break;
    case Damage::RenamedDamaged:
        Overwrite(first, blockSize, 1, true, rng);
        fs::rename(first, set / "renamed.bin");
        break;
    case Damage::IndexMissing:
        Overwrite(first, blockSize, 1, true, rng);
        fs::remove(set / "set.par2");
        break;
    case Damage::VolDamaged: {
        Overwrite(first, blockSize, 1, true, rng);
        std::vector<fs::path> vols;
        for (const auto& e : fs::directory_iterator(set))
            if (e.path().filename().string().find(".vol") != std::string::npos)
                vols.push_back(e.path());
        std::sort(vols.begin(), vols.end());
        if (!vols.empty()) {
            std::string d = ReadFile(vols.back());
            for (size_t i = 100; i < d.size(); i += 997)
                d[i] = static_cast<char>(d[i] ^ 0x55);
            WriteFile(vols.back(), d);
        }
        break;
    }
    case Damage::BeyondRecovery:
        Overwrite(first, blockSize, std::min<int>(recovery + 1, shape.blocks), true, rng);
        break;
    case Damage::Edges:
        for (size_t f = 0; f < std::min<size_t>(2, files.size()); ++f) {
            std::string d = ReadFile(set / files[f]);
            for (size_t at : {size_t{0}, d.size() / 2, d.size() - 10})
                for (size_t j = at; j < std::min(d.size(), at + 8); ++j)
                    d[j] = static_cast<char>(d[j] ^ 0xA5);
            WriteFile(set / files[f], d);
        }
        break;
    case Damage::ShiftedCopy: {
        std::string d = ReadFile(first);
        d.insert(d.size() / 3, std::string(100, 'y'));
        WriteFile(set / "copy.bin", d);
        fs::remove(first);
        break;
    }
    }
}

// Copies a plain folder into enciphered storage (stored names, ciphered
// contents), and back.
void Encipher(const fs::path& plain, const fs::path& stored)
{
    fs::create_directories(stored);
    for (const auto& e : fs::directory_iterator(plain)) {
        std::string data = ReadFile(e.path());
        CryptBuffer(data.data(), static_cast<int64_t>(data.size()), 0);
        std::string path = (stored / e.path().filename()).string();
        std::string name(path.size() + 1, '\0');
        EncryptPathName(path.c_str(), name.data());
        name.resize(path.size());
        WriteFile(name, data);
    }
}

std::string StoredName(const fs::path& folder, const std::string& name)
{
    std::string path = (folder / name).string();
    std::string stored(path.size() + 1, '\0');
    EncryptPathName(path.c_str(), stored.data());
    stored.resize(path.size());
    return fs::path(stored).filename().string();
}

std::string PlainName(const fs::path& folder, const std::string& stored)
{
    std::string path = (folder / stored).string();
    std::string plain(path.size() + 1, '\0');
    DecryptPathName(path.c_str(), plain.data());
    plain.resize(path.size());
    return fs::path(plain).filename().string();
}

void Decipher(const fs::path& stored, const fs::path& plain)
{
    fs::create_directories(plain);
    for (const auto& e : fs::directory_iterator(stored)) {
        std::string data = ReadFile(e.path());
        CryptBuffer(data.data(), static_cast<int64_t>(data.size()), 0);
        std::string path = e.path().string();
        std::string name(path.size() + 1, '\0');
        DecryptPathName(path.c_str(), name.data());
        name.resize(path.size());
        WriteFile(plain / fs::path(name).filename(), data);
    }
}

void PrintTo(const Par2Case& c, std::ostream* out)
{
    *out << (c.enciphered ? "stored " : "") << c.shape.name << " damage " << static_cast<int>(c.damage);
}

class Par2EngineTest : public TempFolderFixture, public ::testing::WithParamInterface<Par2Case>
{
protected:
    void TearDown() override
    {
        SetDataKey(nullptr, 0);
        TempFolderFixture::TearDown();
    }
};

}  // namespace

TEST_P(Par2EngineTest, VerdictAndRepairMatchPar2)
{
    REQUIRE_TOOL("par2");
    const Par2Case& c = GetParam();
    std::vector<std::string> files;
    fs::path made = MadeSet(c.shape, &files);
    ASSERT_FALSE(made.empty());
    fs::path set = Path("set");
    fs::copy(made, set);
    std::mt19937 rng(static_cast<unsigned>(c.damage) * 31 + 7);
    ApplyDamage(set, files, c.shape, c.damage, rng);

    std::vector<std::string> parNames;
    std::string extras;
    for (const auto& e : fs::directory_iterator(set)) {
        std::string n = e.path().filename().string();
        if (n.size() > 5 && n.substr(n.size() - 5) == ".par2")
            parNames.push_back(n);
        else
            extras += " '" + n + "'";
    }
    std::sort(parNames.begin(), parNames.end());
    ASSERT_FALSE(parNames.empty());
    std::string mainPar = fs::exists(set / "set.par2") ? "set.par2" : parNames[0];
    int expected = RunQuiet("cd '" + set.string() + "' && par2 verify -q -t1 " + mainPar + extras);

    // The engine works in the plain folder, or in a copy in enciphered storage.
    fs::path work = set;
    std::set<std::string> plainNames;
    if (c.enciphered) {
        static const unsigned char kKey[] = {0x5a, 0x11, 0xc3, 0x07, 0x99, 0x42, 0xe8, 0x3d};
        SetDataKey(kKey, sizeof kKey);
        work = Path("stored");
        Encipher(set, work);
        for (const auto& e : fs::directory_iterator(set))
            plainNames.insert(e.path().filename().string());
        for (const std::string& f : files)
            plainNames.insert(f);
    }
    std::map<std::string, std::string> before = Snapshot(work);

    Par2Engine engine;
    engine.Begin();
    engine.Reset();
    engine.SetThreadCount(4);
    engine.SetFolder(work.c_str());
    engine.UseGroupCipher(c.enciphered);
    for (const std::string& p : parNames)
        ASSERT_TRUE(engine.AddFile((work / p).c_str()));
    Par2Result verdict = engine.Repair(false);
    EXPECT_EQ(static_cast<int>(verdict), expected);
    EXPECT_TRUE(Snapshot(work) == before) << "verify changed the folder";

    Par2Result repaired = engine.Repair(true);
    // In enciphered storage every file on disk has the stored name of a file
    // of the set (or one the damage left), and no temporary file remains.
    for (const auto& e : fs::directory_iterator(work)) {
        std::string n = e.path().filename().string();
        EXPECT_EQ(n.find("vtmp"), std::string::npos) << n;
        if (c.enciphered) {
            EXPECT_TRUE(plainNames.count(PlainName(work, n)) || before.count(n)) << n;
        }
    }
    if (expected == 2) {
        EXPECT_EQ(repaired, Par2Result::NotRepairable);
        EXPECT_GT(engine.GetSummary().blocksNeeded, 0);
        EXPECT_TRUE(Snapshot(work) == before) << "an unrepairable set changed";
        return;
    }
    EXPECT_EQ(repaired, expected == 0 ? Par2Result::Complete : Par2Result::Repaired);
    char name[400];
    for (int i = 0; engine.GetDeleteName(i, name, sizeof name); ++i)
        EXPECT_EQ(fs::path(name).parent_path(), work) << name;
    engine.Finish();
    fs::path result = work;
    if (c.enciphered) {
        result = Path("deciphered");
        Decipher(work, result);
    }
    for (const std::string& f : files) {
        EXPECT_TRUE(ReadFile(result / f) == ReadFile(made / f)) << f;
        // Rebuilt files are written through the cipher, never in plain.
        if (c.enciphered) {
            EXPECT_FALSE(ReadFile(work / StoredName(work, f)) == ReadFile(made / f)) << f;
        }
    }
    EXPECT_EQ(RunQuiet("cd '" + result.string() + "' && par2 verify -q -t1 " + mainPar), 0);
}

namespace {

// 10 to 2,000 slices, 1 to 12 files whose sizes are no slice multiples,
// redundancy 5 to 30 %, recovery files of uniform size or a fixed number.
constexpr SetShape kSmall{"small", 1, 100000, 10, 30, "-u"};
constexpr SetShape kMany{"many", 12, 30001, 200, 10, "-n3"};
constexpr SetShape kMedium{"medium", 4, 50001, 100, 20, "-n1 -u"};
constexpr SetShape kLarge{"large", 3, 700003, 2000, 5, ""};
// Files of several read chunks each (about 2 MiB): the chunks of a file are
// hashed and written on several threads while its MD5 runs in order.
constexpr SetShape kChunked{"chunked", 2, (5 << 20) + 1001, 100, 10, ""};

std::vector<Par2Case> AllCases()
{
    std::vector<Par2Case> cases;
    const Damage damages[] = {Damage::None,        Damage::Spread1,       Damage::Spread5,        Damage::Spread20,
                              Damage::Run5,        Damage::Insert100,     Damage::Remove100,      Damage::Cut,
                              Damage::FileMissing, Damage::Renamed,       Damage::RenamedDamaged, Damage::IndexMissing,
                              Damage::VolDamaged,  Damage::BeyondRecovery};
    for (bool enciphered : {false, true})
        for (const SetShape& shape : {kSmall, kMany, kMedium, kLarge})
            for (Damage d : damages)
                cases.push_back({shape, d, enciphered});
    for (bool enciphered : {false, true})
        for (Damage d : {Damage::None, Damage::Edges, Damage::Insert100, Damage::Cut, Damage::ShiftedCopy})
            cases.push_back({kChunked, d, enciphered});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Par2Case>& info)
{
    return std::string(info.param.enciphered ? "stored_" : "") + info.param.shape.name + "_" +
           std::to_string(static_cast<int>(info.param.damage));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sets, Par2EngineTest, ::testing::ValuesIn(AllCases()), CaseName);

class Par2SafetyTest : public TempFolderFixture
{};

// A target that cannot be replaced (a folder stands under its name) fails the
// repair after the other files were renamed into place: those renames are
// undone, and the folder holds exactly what it held before. Each file in turn
// is the one that fails, so whatever order the set lists its files in, one
// run fails last.
TEST_F(Par2SafetyTest, FailedRenameUndoesTheEarlierOnes)
{
    REQUIRE_TOOL("par2");
    constexpr SetShape kShape{"rollback", 3, 10000, 30, 50, ""};
    std::vector<std::string> files;
    fs::path made = MadeSet(kShape, &files);
    ASSERT_FALSE(made.empty());
    for (size_t blocked = 0; blocked < files.size(); ++blocked) {
        SCOPED_TRACE(files[blocked]);
        fs::path set = Path("set" + std::to_string(blocked));
        fs::copy(made, set);
        std::mt19937 rng(99);
        for (size_t f = 0; f < files.size(); ++f) {
            if (f != blocked)
                Overwrite(set / files[f], 1000, 1, true, rng);
        }
        fs::remove(set / files[blocked]);
        fs::create_directories(set / files[blocked] / "inside");
        std::map<std::string, std::string> before = Snapshot(set);

        Par2Engine engine;
        engine.Begin();
        engine.SetFolder(set.c_str());
        for (const auto& e : fs::directory_iterator(set)) {
            if (e.path().extension() == ".par2") {
                ASSERT_TRUE(engine.AddFile(e.path().c_str()));
            }
        }
        EXPECT_EQ(engine.Repair(false), Par2Result::Repaired);
        EXPECT_EQ(engine.Repair(true), Par2Result::IoError);
        EXPECT_TRUE(Snapshot(set) == before);
        EXPECT_TRUE(fs::is_directory(set / files[blocked] / "inside"));
        char name[400];
        EXPECT_FALSE(engine.GetDeleteName(0, name, sizeof name));
        engine.Finish();
    }
}

namespace {

std::string Sha1Hex(const std::string& data)
{
    SHA1Context c;
    SHA1Reset(&c);
    SHA1Input(&c, data.data(), data.size());
    uint8_t digest[Sha1DigestSize];
    SHA1Result(&c, digest);
    std::string hex;
    for (uint8_t b : digest) {
        static const char kHex[] = "0123456789abcdef";
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// How a file of the set is damaged before a repair.
enum class Mending
{
    ZeroedStart,    // its first three slices zero-filled
    ZeroedMiddle,   // a gap of zeros in the middle, not on slice bounds
    ZeroedEnd,      // zeros over its last two slices and the short tail
    CutShort,       // its end missing, cut inside a slice
    TooLong,        // bytes appended after its end
    Missing,        // the second file gone
    MissingZeroed,  // the second file gone, the first one's first slices zero-filled
    TooFew,         // the second file gone, and more of the first zeroed than recovery covers
    WriteFails,     // cut short, and the file may not grow back (RLIMIT_FSIZE)
};

struct MendRow
{
    const char* name;
    Mending damage;
    Par2Result result;
    bool inPlace;  // the damaged file keeps its inode and permissions
};

// Two files of about 600 KB in 200 slices, 120 recovery slices.
constexpr SetShape kMendShape{"mend", 2, 600001, 200, 60, ""};

// The damaged file's disk path (its stored name in enciphered storage).
fs::path DiskPath(const fs::path& folder, const std::string& name, bool enciphered)
{
    return enciphered ? folder / StoredName(folder, name) : folder / name;
}

// Zero-fills bytes [from, to) of a plain or enciphered file (zeros of the
// plain text, as a download with gaps is written).
void ZeroRange(const fs::path& file, int64_t from, int64_t to, bool enciphered)
{
    std::string d = ReadFile(file);
    if (enciphered)
        CryptBuffer(d.data(), static_cast<int64_t>(d.size()), 0);
    std::fill(d.begin() + from, d.begin() + std::min<int64_t>(to, static_cast<int64_t>(d.size())), '\0');
    if (enciphered)
        CryptBuffer(d.data(), static_cast<int64_t>(d.size()), 0);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(d.data(), static_cast<std::streamsize>(d.size()));
}

class Par2MendTest : public TempFolderFixture
{
protected:
    void TearDown() override
    {
        SetDataKey(nullptr, 0);
        TempFolderFixture::TearDown();
    }
};

}  // namespace

// A damaged file that is there under its own name is mended where it lies:
// afterwards it has the original's SHA-1, the same inode and permissions, and
// no other file is left in the folder. A missing file is still rebuilt; a set
// with too few recovery slices and a repair whose write fails leave the file
// as it was.
TEST_F(Par2MendTest, DamagedFilesAreMendedInPlace)
{
    REQUIRE_TOOL("par2");
    std::vector<std::string> files;
    fs::path made = MadeSet(kMendShape, &files);
    ASSERT_FALSE(made.empty());
    int64_t total = 0;
    for (const std::string& f : files)
        total += static_cast<int64_t>(fs::file_size(made / f));
    const int64_t w = ((total + kMendShape.blocks - 1) / kMendShape.blocks + 3) / 4 * 4;
    const int64_t size = static_cast<int64_t>(fs::file_size(made / files[0]));
    const MendRow rows[] = {
        {"zeroed start", Mending::ZeroedStart, Par2Result::Repaired, true},
        {"zeroed middle", Mending::ZeroedMiddle, Par2Result::Repaired, true},
        {"zeroed end", Mending::ZeroedEnd, Par2Result::Repaired, true},
        {"cut short", Mending::CutShort, Par2Result::Repaired, true},
        {"too long", Mending::TooLong, Par2Result::Repaired, true},
        {"missing", Mending::Missing, Par2Result::Repaired, false},
        {"missing and zeroed", Mending::MissingZeroed, Par2Result::Repaired, true},
        {"too few", Mending::TooFew, Par2Result::NotRepairable, true},
        {"write fails", Mending::WriteFails, Par2Result::IoError, true},
    };
    static const unsigned char kKey[] = {0x21, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f};
    int folder = 0;
    for (bool enciphered : {false, true}) {
        for (const MendRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (enciphered ? " enciphered" : ""));
            SetDataKey(enciphered ? kKey : nullptr, enciphered ? sizeof kKey : 0);
            fs::path set = Path("mend" + std::to_string(folder++));
            if (enciphered)
                Encipher(made, set);
            else
                fs::copy(made, set);
            const fs::path damaged = DiskPath(set, row.damage == Mending::Missing ? files[1] : files[0], enciphered);
            switch (row.damage) {
            case Mending::ZeroedStart: ZeroRange(damaged, 0, 3 * w, enciphered); break;
            case Mending::ZeroedMiddle: ZeroRange(damaged, size / 2 - 1001, size / 2 + 2 * w, enciphered); break;
            case Mending::ZeroedEnd: ZeroRange(damaged, size - 2 * w - size % w, size, enciphered); break;
            case Mending::CutShort:
            case Mending::WriteFails: fs::resize_file(damaged, static_cast<uintmax_t>(size - 3 * w - 77)); break;
            case Mending::TooLong: {
                std::ofstream out(damaged, std::ios::binary | std::ios::app);
                out << std::string(5000, 'q');
                break;
            }
            case Mending::Missing: fs::remove(damaged); break;
            case Mending::MissingZeroed:
                fs::remove(DiskPath(set, files[1], enciphered));
                ZeroRange(damaged, 0, 3 * w, enciphered);
                break;
            case Mending::TooFew:
                fs::remove(DiskPath(set, files[1], enciphered));
                for (int k = 0; k < 25; ++k)
                    ZeroRange(damaged, k * (size / 25), k * (size / 25) + 16, enciphered);
                break;
            }
            if (fs::exists(damaged))
                fs::permissions(damaged, fs::perms::owner_read | fs::perms::owner_write);
            struct stat before = {};
            ASSERT_TRUE(row.damage == Mending::Missing || ::stat(damaged.c_str(), &before) == 0);
            std::map<std::string, std::string> snapshot = Snapshot(set);

            Par2Engine engine;
            engine.Begin();
            engine.SetThreadCount(4);
            engine.SetFolder(set.c_str());
            engine.UseGroupCipher(enciphered);
            for (const auto& e : fs::directory_iterator(made)) {
                if (e.path().extension() == ".par2") {
                    ASSERT_TRUE(engine.AddFile((set / e.path().filename()).c_str()));
                }
            }
            Par2Result result;
            if (row.damage == Mending::WriteFails) {
                // The file may grow back by one slice only.
                struct rlimit old = {};
                getrlimit(RLIMIT_FSIZE, &old);
                struct rlimit limit = old;
                limit.rlim_cur = static_cast<rlim_t>(size - 2 * w);
                auto oldHandler = signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
                result = engine.Repair(true);
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, oldHandler);
            } else {
                result = engine.Repair(true);
            }
            EXPECT_EQ(result, row.result);
            std::set<std::string> written;
            char name[400];
            for (int i = 0; engine.GetDeleteName(i, name, sizeof name); ++i)
                written.insert(fs::path(name).filename().string());
            engine.Finish();

            if (row.inPlace) {
                struct stat after = {};
                ASSERT_EQ(::stat(damaged.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
            }
            if (row.result != Par2Result::Repaired) {
                EXPECT_TRUE(Snapshot(set) == snapshot) << "a failed repair changed the folder";
                EXPECT_TRUE(written.empty());
                continue;
            }
            std::set<std::string> rebuilt{row.damage == Mending::Missing ? files[1] : files[0]};
            if (row.damage == Mending::MissingZeroed)
                rebuilt.insert(files[1]);
            EXPECT_EQ(written, rebuilt);
            if (!enciphered) {
                EXPECT_EQ(RunQuiet("cd '" + set.string() + "' && par2 verify -q -t1 set.par2"), 0);
            }
            // Only the set's files remain: nothing temporary, nothing set aside.
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(set))
                names.insert(e.path().filename().string());
            std::set<std::string> expected;
            for (const auto& e : fs::directory_iterator(made))
                expected.insert(enciphered ? StoredName(set, e.path().filename().string())
                                           : e.path().filename().string());
            EXPECT_EQ(names, expected);
            fs::path plain = set;
            if (enciphered) {
                plain = Path("plain" + std::to_string(folder));
                Decipher(set, plain);
            }
            for (const std::string& f : files)
                EXPECT_EQ(Sha1Hex(ReadFile(plain / f)), Sha1Hex(ReadFile(made / f))) << f;
        }
    }
    SetDataKey(nullptr, 0);
}

namespace {

// A packet found in a PAR2 file: its offset and its length field.
struct PacketAt
{
    size_t offset;
    size_t length;
};

uint64_t GetLe(const std::string& d, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
    return v;
}

void PutLe(std::string* d, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        (*d)[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::vector<PacketAt> FindPackets(const std::string& d)
{
    static const std::string kMagic("PAR2\0PKT", 8);
    std::vector<PacketAt> packets;
    for (size_t at = d.find(kMagic); at != std::string::npos; at = d.find(kMagic, at + 8)) {
        if (at + 64 > d.size())
            break;
        uint64_t length = GetLe(d, at + 8, 8);
        if (length >= 64 && length <= d.size() - at)
            packets.push_back({at, static_cast<size_t>(length)});
    }
    return packets;
}

// Writes the packet's MD5 over its set id, type and body, as a writer would.
void Reseal(std::string* d, const PacketAt& p)
{
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, d->data() + p.offset + 32, p.length - 32);
    unsigned char digest[16];
    MD5Final(digest, &c);
    std::memcpy(d->data() + p.offset + 16, digest, 16);
}

bool IsType(const std::string& d, const PacketAt& p, const char* type)
{
    return d.compare(p.offset + 48, 16, std::string(type, 16)) == 0;
}

// Replaces the name of every description packet of one file in every PAR2
// file of the folder.
void RenameInPackets(const fs::path& set, const std::string& fileId, const std::string& name)
{
    std::string padded = name;
    padded.resize((name.size() + 3) / 4 * 4, '\0');
    for (const auto& e : fs::directory_iterator(set)) {
        if (e.path().extension() != ".par2")
            continue;
        std::string d = ReadFile(e.path());
        std::vector<PacketAt> packets = FindPackets(d);
        for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
            if (!IsType(d, *it, "PAR 2.0\0FileDesc") || it->length < 120 || d.compare(it->offset + 64, 16, fileId) != 0)
                continue;
            std::string packet = d.substr(it->offset, 120) + padded;
            PutLe(&packet, 8, packet.size(), 8);
            PacketAt at{0, packet.size()};
            Reseal(&packet, at);
            d.replace(it->offset, it->length, packet);
        }
        WriteFile(e.path(), d);
    }
}

}  // namespace

// PAR2 files whose packets carry hostile values with correct checksums: huge
// sizes, counts and exponents, short packets, names leaving the folder. The
// engine may refuse the set but must not crash, read out of bounds (the
// sanitizer run) or write anything outside the set's folder.
TEST_F(Par2SafetyTest, MutatedPacketsWriteNothingOutsideTheFolder)
{
    REQUIRE_TOOL("par2");
    std::vector<std::string> files;
    fs::path made = MadeSet(kMedium, &files);
    ASSERT_FALSE(made.empty());
    const char* const kNames[] = {"../x", "/abs/x", "a\\..\\b", "..", ".", "", "sub/../../y", "c:\\z"};
    const uint64_t kWide[] = {~uint64_t{0}, uint64_t{1} << 40, uint64_t{1} << 31, (uint64_t{1} << 30) + 4, 0, 3};
    const uint32_t kNarrow[] = {0xFFFFFFFFu, 65535, 65534, 32768, 32769, 0};
    fs::path outer = Path("outer");
    for (unsigned seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        fs::remove_all(outer);
        fs::path set = outer / "set";
        fs::create_directories(outer);
        fs::copy(made, set);
        std::vector<fs::path> parFiles;
        for (const auto& e : fs::directory_iterator(set)) {
            if (e.path().extension() == ".par2")
                parFiles.push_back(e.path());
        }
        std::sort(parFiles.begin(), parFiles.end());
        if (rng() % 2)
            Overwrite(set / files[rng() % files.size()], 1000, 2, true, rng);
        for (int round = 0; round < 3; ++round) {
            fs::path victim = parFiles[rng() % parFiles.size()];
            std::string d = ReadFile(victim);
            std::vector<PacketAt> packets = FindPackets(d);
            ASSERT_FALSE(packets.empty());
            PacketAt p = packets[rng() % packets.size()];
            size_t field = p.offset + 64 + 4 * (rng() % 16);
            switch (rng() % 5) {
            case 0:
                for (int i = 0; i < 4; ++i)
                    d[p.offset + 64 + rng() % (p.length - 64)] ^= static_cast<char>(1 + rng() % 255);
                break;
            case 1:
                if (field + 8 <= p.offset + p.length)
                    PutLe(&d, field, kWide[rng() % std::size(kWide)], 8);
                break;
            case 2:
                if (field + 4 <= p.offset + p.length)
                    PutLe(&d, field, kNarrow[rng() % std::size(kNarrow)], 4);
                break;
            case 3: {
                // A shorter packet that still checks: its body cut off.
                size_t cut = 64 + 4 * (rng() % 8);
                if (cut < p.length) {
                    PutLe(&d, p.offset + 8, cut, 8);
                    p.length = cut;
                }
                break;
            }
            case 4:
                if (IsType(d, p, "PAR 2.0\0FileDesc")) {
                    RenameInPackets(set, d.substr(p.offset + 64, 16), kNames[rng() % std::size(kNames)]);
                    continue;
                }
                break;
            }
            Reseal(&d, p);
            WriteFile(victim, d);
        }
        std::set<std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(Path("")))
            before.insert(e.path().string());

        Par2Engine engine;
        engine.Begin();
        engine.SetFolder(set.c_str());
        for (const fs::path& p : parFiles)
            ASSERT_TRUE(engine.AddFile(p.c_str()));
        Par2Result verdict = engine.Repair(false);
        Par2Result result = engine.Repair(true);
        EXPECT_NE(verdict, Par2Result::Cancelled);
        EXPECT_NE(result, Par2Result::Cancelled);
        std::set<std::string> written;
        char name[400];
        for (int i = 0; engine.GetDeleteName(i, name, sizeof name); ++i) {
            EXPECT_EQ(fs::path(name).parent_path(), set) << name;
            written.insert(name);
        }
        for (const auto& e : fs::recursive_directory_iterator(Path(""))) {
            std::string path = e.path().string();
            EXPECT_TRUE(before.count(path) || written.count(path)) << "new " << path;
        }
        EXPECT_FALSE(fs::exists("/abs/x"));
        engine.Finish();
    }
}

// Slice checks made after a stop was asked for from outside the repair.
namespace {
struct AfterStop
{
    std::atomic<bool> asked{false};
    std::atomic<int> after{0};
};
AfterStop* g_afterStop = nullptr;

void CountAfterStop(const char*)
{
    if (g_afterStop->asked.load())
        ++g_afterStop->after;
}
}  // namespace

// Cancel, or the program shutting down, stops a running repair within its
// next slices (well within a second on an idle machine; the count of slices
// does not depend on how busy the machine is); nothing in the folder changes.
TEST_F(Par2SafetyTest, CancelAndShutdownStopARepairWithinASecond)
{
    REQUIRE_TOOL("par2");
    constexpr SetShape kShape{"cancel", 1, 4 << 20, 2000, 3, ""};
    std::vector<std::string> files;
    fs::path made = MadeSet(kShape, &files);
    ASSERT_FALSE(made.empty());
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "cancel");
        fs::path set = Path(shutdown ? "stopping" : "cancelled");
        fs::copy(made, set);
        std::mt19937 rng(5);
        Overwrite(set / files[0], 2100, 50, true, rng);
        std::map<std::string, std::string> before = Snapshot(set);

        Par2Engine engine;
        engine.Begin();
        engine.SetFolder(set.c_str());
        for (const auto& e : fs::directory_iterator(set)) {
            if (e.path().extension() == ".par2") {
                ASSERT_TRUE(engine.AddFile(e.path().c_str()));
            }
        }
        AfterStop counts;
        g_afterStop = &counts;
        par2::SetSliceHook(CountAfterStop);
        std::atomic<bool> started{false};
        auto running = std::async(std::launch::async, [&] {
            started.store(true);
            return engine.Repair(true);
        });
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!started.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        counts.asked.store(true);
        if (shutdown)
            g_Stopping.store(true);
        else
            engine.Cancel();
        Par2Result result = running.get();
        par2::SetSliceHook(nullptr);
        g_afterStop = nullptr;
        g_Stopping.store(false);
        EXPECT_EQ(result, Par2Result::Cancelled);
        EXPECT_LE(counts.after.load(), 64);
        EXPECT_TRUE(Snapshot(set) == before);
        engine.Finish();
    }
}

// Every pass asks at each slice whether to stop. The stop is asked for from
// inside a pass, at its third slice: the run ends as cancelled, starts few
// slices after that (the threads' slices in hand and the chunks already
// read), and nothing in the folder changes.
namespace {

struct PassStop
{
    const char* pass = nullptr;
    Par2Engine* engine = nullptr;
    bool shutdown = false;
    std::atomic<int> calls{0};
    std::atomic<int> after{0};
    std::atomic<bool> fired{false};
};
PassStop* g_passStop = nullptr;

void StopInPass(const char* pass)
{
    PassStop& s = *g_passStop;
    if (std::strcmp(pass, s.pass) != 0)
        return;
    int n = ++s.calls;
    if (n == 3) {
        if (s.shutdown)
            g_Stopping.store(true);
        else
            s.engine->Cancel();
        s.fired.store(true);
    } else if (n > 3 && s.fired.load()) {
        // Only checks made after the stop was raised count: a thread held off
        // its core between taking the third check and raising the stop lets
        // the other threads go on meanwhile, as they should.
        ++s.after;
    }
}

}  // namespace

TEST_F(Par2SafetyTest, EveryPassStopsWithinItsNextSlices)
{
    REQUIRE_TOOL("par2");
    constexpr SetShape kShape{"cancel", 1, 4 << 20, 2000, 3, ""};
    std::vector<std::string> files;
    fs::path made = MadeSet(kShape, &files);
    ASSERT_FALSE(made.empty());
    enum class Harm
    {
        None,
        Overwrite,
        Insert,
        Rename,
    };
    struct Row
    {
        const char* pass;
        Harm harm;
    };
    const Row rows[] = {
        {"hash", Harm::Overwrite},       {"md5", Harm::None},
        {"slide", Harm::Insert},         {"other", Harm::Rename},
        {"accumulate", Harm::Overwrite}, {"write", Harm::Overwrite},
        {"store", Harm::Overwrite},
    };
    int folder = 0;
    for (const Row& row : rows) {
        for (bool shutdown : {false, true}) {
            SCOPED_TRACE(std::string(row.pass) + (shutdown ? " shutdown" : " cancel"));
            fs::path set = Path("pass" + std::to_string(folder++));
            fs::copy(made, set);
            std::mt19937 rng(5);
            fs::path file = set / files[0];
            if (row.harm == Harm::Overwrite)
                Overwrite(file, 2100, 50, true, rng);
            if (row.harm == Harm::Insert) {
                std::string d = ReadFile(file);
                d.insert(d.size() / 2, std::string(100, 'z'));
                WriteFile(file, d);
            }
            if (row.harm == Harm::Rename) {
                Overwrite(file, 2100, 1, true, rng);
                fs::rename(file, set / "other.bin");
            }
            std::map<std::string, std::string> before = Snapshot(set);

            Par2Engine engine;
            engine.Begin();
            engine.SetThreadCount(4);
            engine.SetFolder(set.c_str());
            for (const auto& e : fs::directory_iterator(set)) {
                if (e.path().extension() == ".par2") {
                    ASSERT_TRUE(engine.AddFile(e.path().c_str()));
                }
            }
            PassStop stop;
            stop.pass = row.pass;
            stop.engine = &engine;
            stop.shutdown = shutdown;
            g_passStop = &stop;
            par2::SetSliceHook(StopInPass);
            Par2Result result = engine.Repair(true);
            par2::SetSliceHook(nullptr);
            g_passStop = nullptr;
            g_Stopping.store(false);
            ASSERT_TRUE(stop.fired.load()) << "the pass never ran";
            EXPECT_EQ(result, Par2Result::Cancelled);
            EXPECT_LE(stop.after.load(), 64);
            EXPECT_TRUE(Snapshot(set) == before);
            engine.Finish();
        }
    }
}

TEST(Par2FieldTest, InversesAndOrderOfTwo)
{
    for (uint32_t a = 1; a < 65536; ++a)
        ASSERT_EQ(par2::GfMultiply(static_cast<uint16_t>(a), par2::GfInverse(static_cast<uint16_t>(a))), 1) << a;
    uint16_t x = 1;
    for (int i = 1; i < 65535; ++i) {
        x = par2::GfMultiply(x, 2);
        ASSERT_NE(x, 1) << i;
    }
    EXPECT_EQ(par2::GfMultiply(x, 2), 1);
    EXPECT_EQ(par2::InputConstant(0), 2);
    EXPECT_EQ(par2::InputConstant(4), 256);
}

// The nibble tables of every factor hold the field's products.
TEST(Par2KernelTest, TablesHoldTheProducts)
{
    for (uint32_t factor = 0; factor < 65536; ++factor) {
        par2::MulTables t;
        par2::BuildMulTables(static_cast<uint16_t>(factor), &t);
        for (int k = 0; k < 4; ++k) {
            for (int n = 0; n < 16; ++n) {
                uint16_t p = par2::GfMultiply(static_cast<uint16_t>(factor), static_cast<uint16_t>(n << (4 * k)));
                ASSERT_EQ(t.table[2 * k][n] | (t.table[2 * k + 1][n] << 8), p) << factor << " " << k << " " << n;
            }
        }
    }
}

TEST(Par2KernelTest, VectorKernelsEqualScalar)
{
    std::mt19937 rng(7);
    std::vector<par2::MulAddKernel> kernels;
    if (IsSimdLevelSupported(SimdLevel::Ssse3))
        kernels.push_back(par2::MulAddSsse3);
    if (IsSimdLevelSupported(SimdLevel::Avx2))
        kernels.push_back(par2::MulAddAvx2);
    for (uint16_t factor : {uint16_t{2}, uint16_t{0x1234}, uint16_t{0xFFFF}, uint16_t{0x8000}}) {
        par2::MulTables t;
        par2::BuildMulTables(factor, &t);
        for (size_t length : {0, 2, 30, 32, 62, 64, 66, 128, 1000, 4098}) {
            for (size_t align = 0; align < 4; ++align) {
                std::vector<uint8_t> src(length + 8), dst(length + 8);
                for (auto& b : src)
                    b = static_cast<uint8_t>(rng());
                for (auto& b : dst)
                    b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> want = dst;
                par2::MulAddScalar(want.data() + align, src.data() + align, length, t);
                // The scalar kernel against the field's multiply.
                for (size_t i = 0; i + 1 < length; i += 2) {
                    uint16_t s = static_cast<uint16_t>(src[align + i] | (src[align + i + 1] << 8));
                    uint16_t d = static_cast<uint16_t>(dst[align + i] | (dst[align + i + 1] << 8));
                    uint16_t r = static_cast<uint16_t>(d ^ par2::GfMultiply(factor, s));
                    ASSERT_EQ(want[align + i] | (want[align + i + 1] << 8), r);
                }
                for (par2::MulAddKernel k : kernels) {
                    std::vector<uint8_t> got = dst;
                    k(got.data() + align, src.data() + align, length, t);
                    ASSERT_EQ(got, want) << length << " " << align;
                }
            }
        }
    }
}

// One input into several accumulators at once equals the single kernel on each.
TEST(Par2KernelTest, ManyKernelsEqualTheSingleOnes)
{
    std::mt19937 rng(11);
    std::vector<par2::MulAddManyKernel> kernels{par2::MulAddManyScalar};
    if (IsSimdLevelSupported(SimdLevel::Ssse3))
        kernels.push_back(par2::MulAddManySsse3);
    if (IsSimdLevelSupported(SimdLevel::Avx2))
        kernels.push_back(par2::MulAddManyAvx2);
    for (size_t count : {1, 3, 11}) {
        std::vector<par2::MulTables> tables(count);
        for (auto& t : tables)
            par2::BuildMulTables(static_cast<uint16_t>(rng()), &t);
        for (size_t length : {0, 2, 62, 64, 66, 1000, 4098}) {
            for (size_t align = 0; align < 4; ++align) {
                std::vector<uint8_t> src(length + 8);
                for (auto& b : src)
                    b = static_cast<uint8_t>(rng());
                std::vector<std::vector<uint8_t>> dst(count, std::vector<uint8_t>(length + 8));
                for (auto& d : dst)
                    for (auto& b : d)
                        b = static_cast<uint8_t>(rng());
                std::vector<std::vector<uint8_t>> want = dst;
                for (size_t j = 0; j < count; ++j)
                    par2::MulAddScalar(want[j].data() + align, src.data() + align, length, tables[j]);
                for (par2::MulAddManyKernel k : kernels) {
                    std::vector<std::vector<uint8_t>> got = dst;
                    std::vector<uint8_t*> targets;
                    for (auto& g : got)
                        targets.push_back(g.data() + align);
                    k(targets.data(), tables.data(), count, src.data() + align, length);
                    ASSERT_EQ(got, want) << count << " " << length << " " << align;
                }
            }
        }
    }
}
