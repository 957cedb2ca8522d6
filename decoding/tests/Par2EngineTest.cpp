// The PAR2 engine against the par2 tool: sets made by "par2 create", damaged
// in the ways downloads are, verified and repaired by the engine; its verdict
// must equal par2 verify's exit code and its repairs must satisfy par2 verify.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Simd.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"
#include "decoding/par2/Par2Engine.h"
#include "decoding/par2/Par2Gf.h"
#include "decoding/par2/Par2Kernels.h"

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
};

struct SetShape
{
    const char* name;
    int files;
    int64_t fileSize;
    int blocks;
    int redundancy;
};

struct Par2Case
{
    SetShape shape;
    Damage damage;
};

class Par2EngineTest : public TempFolderFixture, public ::testing::WithParamInterface<Par2Case>
{};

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

}  // namespace

TEST_P(Par2EngineTest, VerdictAndRepairMatchPar2)
{
    REQUIRE_TOOL("par2");
    const Par2Case& c = GetParam();
    fs::path set = Path("set");
    fs::path originals = Path("originals");
    fs::create_directories(set);
    fs::create_directories(originals);
    std::mt19937 rng(1234);
    std::string names;
    std::vector<std::string> files;
    for (int f = 0; f < c.shape.files; ++f) {
        std::string data(static_cast<size_t>(c.shape.fileSize + f * 37), '\0');
        for (char& ch : data)
            ch = static_cast<char>(rng());
        std::string name = "data" + std::to_string(f) + ".bin";
        WriteFile(set / name, data);
        WriteFile(originals / name, data);
        files.push_back(name);
        names += " " + name;
    }
    ASSERT_EQ(RunQuiet("cd '" + set.string() + "' && par2 create -q -b" + std::to_string(c.shape.blocks) + " -r" +
                       std::to_string(c.shape.redundancy) + " set.par2" + names),
              0);
    int64_t total = 0;
    for (const std::string& f : files)
        total += static_cast<int64_t>(fs::file_size(set / f));
    int64_t blockSize = ((total + c.shape.blocks - 1) / c.shape.blocks + 3) / 4 * 4;
    int recovery = c.shape.blocks * c.shape.redundancy / 100;
    fs::path first = set / files[0];
    switch (c.damage) {
    case Damage::None: break;
    case Damage::Spread1: Overwrite(first, blockSize, std::max(1, c.shape.blocks / 100), true, rng); break;
    case Damage::Spread5: Overwrite(first, blockSize, std::max(1, c.shape.blocks * 5 / 100), true, rng); break;
    case Damage::Spread20: Overwrite(first, blockSize, std::max(1, c.shape.blocks * 20 / 100), true, rng); break;
    case Damage::Run5: Overwrite(first, blockSize, std::max(1, c.shape.blocks * 5 / 100), false, rng); break;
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
    case Damage::VolDamaged:
        Overwrite(first, blockSize, 1, true, rng);
        for (const auto& e : fs::directory_iterator(set)) {
            if (e.path().filename().string().find(".vol") != std::string::npos) {
                std::string d = ReadFile(e.path());
                for (size_t i = 100; i < d.size(); i += 997)
                    d[i] = static_cast<char>(d[i] ^ 0x55);
                WriteFile(e.path(), d);
                break;
            }
        }
        break;
    case Damage::BeyondRecovery:
        Overwrite(first, blockSize, std::min<int>(recovery + 1, c.shape.blocks), true, rng);
        break;
    }
    std::vector<std::string> parFiles;
    std::string extras;
    for (const auto& e : fs::directory_iterator(set)) {
        std::string n = e.path().filename().string();
        if (n.size() > 5 && n.substr(n.size() - 5) == ".par2")
            parFiles.push_back(e.path().string());
        else
            extras += " '" + n + "'";
    }
    std::sort(parFiles.begin(), parFiles.end());
    ASSERT_FALSE(parFiles.empty());
    std::string mainPar = fs::exists(set / "set.par2") ? "set.par2" : fs::path(parFiles[0]).filename().string();
    int expected = RunQuiet("cd '" + set.string() + "' && par2 verify -q " + mainPar + extras);

    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(set))
        before[e.path().filename().string()] = ReadFile(e.path());

    Par2Engine engine;
    engine.Begin();
    engine.Reset();
    engine.SetFolder(set.c_str());
    for (const std::string& p : parFiles)
        ASSERT_TRUE(engine.AddFile(p.c_str()));
    Par2Result verdict = engine.Repair(false);
    EXPECT_EQ(static_cast<int>(verdict), expected);
    // Verify changes nothing.
    for (const auto& e : fs::directory_iterator(set))
        EXPECT_TRUE(ReadFile(e.path()) == before[e.path().filename().string()]) << e.path();

    Par2Result repaired = engine.Repair(true);
    if (expected == 2) {
        EXPECT_EQ(repaired, Par2Result::NotRepairable);
        EXPECT_GT(engine.GetSummary().blocksNeeded, 0);
        for (const auto& e : fs::directory_iterator(set))
            EXPECT_TRUE(ReadFile(e.path()) == before[e.path().filename().string()]) << e.path();
        return;
    }
    EXPECT_EQ(repaired, expected == 0 ? Par2Result::Complete : Par2Result::Repaired);
    for (const std::string& f : files)
        EXPECT_TRUE(ReadFile(set / f) == ReadFile(originals / f)) << f;
    EXPECT_EQ(RunQuiet("cd '" + set.string() + "' && par2 verify -q " + mainPar), 0);
    char name[400];
    for (int i = 0; engine.GetDeleteName(i, name, sizeof name); ++i)
        EXPECT_EQ(fs::path(name).parent_path(), set) << name;
    engine.Finish();
}

namespace {

constexpr SetShape kSmall{"small", 1, 100000, 10, 30};
constexpr SetShape kMany{"many", 12, 30001, 200, 10};
constexpr SetShape kLarge{"large", 3, 700003, 2000, 5};

std::vector<Par2Case> AllCases()
{
    std::vector<Par2Case> cases;
    const Damage damages[] = {Damage::None,        Damage::Spread1,       Damage::Spread5,        Damage::Spread20,
                              Damage::Run5,        Damage::Insert100,     Damage::Remove100,      Damage::Cut,
                              Damage::FileMissing, Damage::Renamed,       Damage::RenamedDamaged, Damage::IndexMissing,
                              Damage::VolDamaged,  Damage::BeyondRecovery};
    for (const SetShape& shape : {kSmall, kMany, kLarge})
        for (Damage d : damages)
            cases.push_back({shape, d});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Par2Case>& info)
{
    return std::string(info.param.shape.name) + "_" + std::to_string(static_cast<int>(info.param.damage));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sets, Par2EngineTest, ::testing::ValuesIn(AllCases()), CaseName);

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
