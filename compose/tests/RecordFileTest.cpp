// The shared framing of the record files: what the reader takes, where it
// stops and why, that a damaged length allocates nothing, and that the writer
// replaces a file whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose/RecordFile.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/tests/TempFolderFixture.h"

namespace {

// Writes hand-made bytes to a temporary folder and runs RecordFileReader over them, then has
// RecordFileWriter produce files and checks the result on disk. ReadAll gathers what Next returns
// up to the end or the first damage, so a table case states just the expected sequence. Reader and
// writer are both set up with a RecordFileFormat, and the same bytes can mean different things by
// format: a zero length, a negative length, and a record that is no valid TIO list. For writing,
// Add takes the records one by one and Commit then puts them at the given path.
class RecordFile : public TempFolderFixture
{
protected:
    struct Outcome
    {
        std::vector<RecordRead> results;
        std::vector<size_t> sizes;
        std::string damage;
    };

    Outcome ReadAll(const RecordFileFormat& format, const std::string& bytes)
    {
        const std::string path = Path("records.dat");
        WriteText(path, bytes);
        RecordFileReader reader(format);
        Outcome outcome;
        if (!reader.Open(path.c_str())) {
            // ASSERT_TRUE cannot be used here: it returns without a value, and this function
            // returns an Outcome.
            ADD_FAILURE() << "cannot open " << path;
            return outcome;
        }
        std::vector<unsigned char> record;
        for (;;) {
            const RecordRead result = reader.Next(&record);
            outcome.results.push_back(result);
            outcome.sizes.push_back(record.size());
            // End and damage are both final, while a header or a record lets the loop go on. After
            // a damaged frame the start of the next one is unknown.
            if (result == RecordRead::kEnd || result == RecordRead::kDamaged)
                break;
        }
        outcome.damage = reader.GetDamage();
        return outcome;
    }
};

using R = RecordRead;

TEST_F(RecordFile, AccountFramesAreReadUpToTheirLimit)
{
    // Standing in front of the damaged frames, this record shows that what was read before the
    // damage is still delivered.
    const std::string good = Frame(TextRecord(20), true);
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<RecordRead> results;
        const char* damage;  // a part of the damage text, or empty
    };
    // Apart from its tag the list is well formed: a length of one, the value and the end byte. The
    // refusal therefore comes from the check of the record, not from the framing.
    const std::vector<unsigned char> invalid = {91, 1, 'x', 0};  // tag 91 is above the highest, 90
    // 10,000 is the last length taken and 10,001 the first refused. A zero length ends the file
    // even with a good frame behind it. Three leftover bytes, too few for a length, count as a
    // plain end, whereas a complete length with 19 of its 20 bytes is damage.
    const Case cases[] = {
        {"empty file", "", {R::kEnd}, ""},
        {"length of 10,000", Frame(TextRecord(10000), true), {R::kRecord, R::kEnd}, ""},
        {"length of 10,001", good + Frame(TextRecord(10001), true), {R::kRecord, R::kDamaged}, "above the limit"},
        {"negative length", good + LengthBytes(-20) + std::string(20, 'x'), {R::kRecord, R::kDamaged}, "negative"},
        {"zero in the middle", good + LengthBytes(0) + good, {R::kRecord, R::kEnd}, ""},
        {"record cut short", good + LengthBytes(20) + std::string(19, 'x'), {R::kRecord, R::kDamaged}, "cut short"},
        {"length cut by the end", good + std::string(3, '\x10'), {R::kRecord, R::kEnd}, ""},
        {"invalid record", good + Frame(invalid, true), {R::kRecord, R::kDamaged}, "invalid record"},
        {"record not enciphered", good + Frame(TextRecord(20), false), {R::kRecord, R::kDamaged}, "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = ReadAll(kEmailFileFormat, c.bytes);
        EXPECT_EQ(outcome.results, c.results);
        if (*c.damage != '\0') {
            EXPECT_NE(outcome.damage.find(c.damage), std::string::npos) << outcome.damage;
            // The file name in the damage text comes from the format: the file read here is called
            // records.dat.
            EXPECT_NE(outcome.damage.find("Email.dat"), std::string::npos) << outcome.damage;
        } else {
            EXPECT_TRUE(outcome.damage.empty()) << outcome.damage;
        }
    }
}

TEST_F(RecordFile, RemailerFramesTakeAnyLengthUpToTheirCap)
{
    const std::string good = Frame(TextRecord(20), false);
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<RecordRead> results;
    };
    // In this format a zero length is an empty record and reading goes on, where an account file
    // would end. The limit is 65,536 bytes. "xyz" is no TIO list but is delivered all the same, so
    // checking the contents is left to the caller.
    const Case cases[] = {
        {"zero is an empty record", good + LengthBytes(0) + good, {R::kRecord, R::kRecord, R::kRecord, R::kEnd}},
        {"64 KiB", Frame(TextRecord(64 * 1024), false), {R::kRecord, R::kEnd}},
        {"64 KiB and one", good + Frame(TextRecord(64 * 1024 + 1), false), {R::kRecord, R::kDamaged}},
        {"short read", good + LengthBytes(50) + "abc", {R::kRecord, R::kDamaged}},
        {"record the reader does not validate", LengthBytes(3) + "xyz", {R::kRecord, R::kEnd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(kRemailerFileFormat, c.bytes).results, c.results);
    }
}

TEST_F(RecordFile, AGigabyteLengthAllocatesNothing)
{
    const std::string path = Path("Remailer.dat");
    // The second frame announces 1,073,741,824 bytes and only 16 follow.
    WriteText(path, Frame(TextRecord(30), false) + LengthBytes(1 << 30) + std::string(16, 'x'));
    RecordFileReader reader(kRemailerFileFormat);
    ASSERT_TRUE(reader.Open(path.c_str()));
    std::vector<unsigned char> record;
    ASSERT_EQ(reader.Next(&record), RecordRead::kRecord);
    // A fresh vector is needed, since the first one already has capacity from the good record and
    // would hide an allocation.
    std::vector<unsigned char> untouched;
    EXPECT_EQ(reader.Next(&untouched), RecordRead::kDamaged);
    EXPECT_EQ(untouched.capacity(), 0u);
    // Damage is lasting: a further call reports it again and does not take the leftover bytes for
    // a new frame.
    EXPECT_EQ(reader.Next(&untouched), RecordRead::kDamaged);
}

TEST_F(RecordFile, AddressBookHeaderComesFirstAndOnlyFirst)
{
    // A header is marked by a negative length whose amount gives the bytes that follow, here five.
    // The same bytes after a record are damage.
    const std::string header = LengthBytes(-5) + std::string(5, 'h');
    const std::string entry = Frame(TextRecord(12), true);
    EXPECT_EQ(ReadAll(kAddressFileFormat, header + entry).results, (std::vector<R>{R::kHeader, R::kRecord, R::kEnd}));
    EXPECT_EQ(ReadAll(kAddressFileFormat, entry + header).results, (std::vector<R>{R::kRecord, R::kDamaged}));
}

TEST_F(RecordFile, WrittenFramesReadBackInEveryFormat)
{
    const RecordFileFormat* formats[] = {&kEmailFileFormat, &kIdentityFileFormat, &kSignatureFileFormat,
                                         &kAddressFileFormat, &kRemailerFileFormat};
    // The sizes cover a text of two characters, texts whose length needs a second base-128 group,
    // and a record close to the account files' limit of 10,000.
    const std::vector<unsigned char> records[] = {TextRecord(5), TextRecord(300, 'q'), TextRecord(9000, 'z')};
    for (const RecordFileFormat* format : formats) {
        SCOPED_TRACE(format->fileName);
        const std::string path = Path(format->fileName);
        RecordFileWriter writer(*format);
        for (const auto& record : records)
            ASSERT_TRUE(writer.Add(record.data(), static_cast<int>(record.size())));
        ASSERT_TRUE(writer.Commit(path.c_str()));
        const std::string bytes = ReadText(path);
        // Enciphered records never show their text.
        EXPECT_EQ(bytes.find(std::string(50, 'z')) == std::string::npos, format->enciphered);
        RecordFileReader reader(*format);
        ASSERT_TRUE(reader.Open(path.c_str()));
        std::vector<unsigned char> record;
        for (const auto& expected : records) {
            ASSERT_EQ(reader.Next(&record), RecordRead::kRecord);
            EXPECT_EQ(record, expected);
        }
        EXPECT_EQ(reader.Next(&record), RecordRead::kEnd);
    }
}

TEST_F(RecordFile, WriterRefusesWhatTheReaderWouldNotTake)
{
    const std::vector<unsigned char> tooLong = TextRecord(10001);
    RecordFileWriter writer(kEmailFileFormat);
    EXPECT_FALSE(writer.Add(tooLong.data(), static_cast<int>(tooLong.size())));
    // A zero length is refused as well, because the reader of this format would take it for the
    // end of the file and miss whatever follows.
    EXPECT_FALSE(writer.Add(tooLong.data(), 0));
    const std::string path = Path("Email.dat");
    WriteText(path, "old");
    // After refused records Commit fails too and leaves the existing file as it was, so an
    // incomplete set cannot replace it.
    EXPECT_FALSE(writer.Commit(path.c_str()));
    EXPECT_EQ(ReadText(path), "old");
}

TEST_F(RecordFile, CommitReplacesWholeWithModeSixHundred)
{
    const std::string path = Path("Email.dat");
    WriteText(path, "old contents");
    // The old file gets wider rights on purpose: the new one must have mode 0600 and not take over
    // 0644.
    chmod(path.c_str(), 0644);
    const std::vector<unsigned char> record = TextRecord(40);
    RecordFileWriter writer(kEmailFileFormat);
    ASSERT_TRUE(writer.Add(record.data(), static_cast<int>(record.size())));
    ASSERT_TRUE(writer.Commit(path.c_str()));
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadText(path), Frame(record, true));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(RecordFile, FailedCommitLeavesTheOldFileAndNoTemporary)
{
    // A folder where the file should be: the final rename fails.
    const std::string path = Path("Email.dat");
    std::filesystem::create_directories(path);
    // The file inside shows afterwards that the folder in the way was neither removed nor emptied.
    WriteText(path + "/inside", "kept");
    const std::vector<unsigned char> record = TextRecord(40);
    RecordFileWriter writer(kEmailFileFormat);
    ASSERT_TRUE(writer.Add(record.data(), static_cast<int>(record.size())));
    EXPECT_FALSE(writer.Commit(path.c_str()));
    EXPECT_EQ(ReadText(path + "/inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

}  // namespace
