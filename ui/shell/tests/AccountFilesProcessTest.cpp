// The running program reads and writes the user's account files: a fresh home
// gets its "Default" e-mail account from the configuration in "Email.dat",
// and the remailer list read at start-up has an older clear password stored
// protected. Driven through a test step file (VANTLE_UI_SCRIPT).
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/RecordFile.h"
#include "compose/Remailer.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class AccountFilesProcess : public VantleProcess
{
protected:
    // A named server, so that the program opens its window without the set-up questions.
    void Configure()
    {
        cfg.LoadConfig();
        ASSERT_NE(GetSibList(), nullptr);
        CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
        cfg.identityField50.Set("Process User");
        cfg.yourName.Set("user@process.example");
        ASSERT_TRUE(cfg.SaveConfig());
    }

    Child& StartScript(const std::string& name, const std::string& steps)
    {
        const std::string script = Path(name + ".script");
        std::ofstream(script) << steps;
        return Start(name, "", {{"VANTLE_UI_SCRIPT", script}});
    }
};

TEST_F(AccountFilesProcess, StartAndCloseKeepTheAccountAndRemailerFiles)
{
    Configure();
    // An older remailer file: its password in clear.
    std::vector<unsigned char> record(256);
    unsigned char* p = TioPutString(record.data(), 10, "Nym");
    p = TioPutString(p, 17, "PlainNymWord");
    p = TioPutEnd(p);
    RecordFileWriter writer(kRemailerFileFormat);
    ASSERT_TRUE(writer.Add(record.data(), static_cast<int>(p - record.data())));
    ASSERT_TRUE(writer.Commit(DataFile("Remailer.dat").c_str()));

    Child& run = StartScript("accounts", "wait-ready 30000\nclose\n");
    ASSERT_TRUE(WaitForExit(run, 40000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

    struct stat info = {};
    ASSERT_EQ(stat(DataFile("Email.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    RecordFileReader reader(kEmailFileFormat);
    ASSERT_TRUE(reader.Open(DataFile("Email.dat").c_str()));
    std::vector<unsigned char> stored;
    ASSERT_EQ(reader.Next(&stored), RecordRead::kRecord);
    EmailAccount account;
    ASSERT_EQ(account.ReadTio(stored.data(), static_cast<int>(stored.size())), 1);
    EXPECT_STREQ(account.name, "Default");
    EXPECT_STREQ(account.senderName, "Process User");
    EXPECT_STREQ(account.address, "user@process.example");
    EXPECT_EQ(account.isDefault, 1);
    EXPECT_EQ(reader.Next(&stored), RecordRead::kEnd);

    EXPECT_EQ(ReadText(DataFile("Remailer.dat")).find("PlainNymWord"), std::string::npos);
    LoadRemailers();
    ASSERT_NE(FindRemailer("NYM"), nullptr);
    EXPECT_STREQ(FindRemailer("NYM")->password, "PlainNymWord");
    FreeRemailers();
}

}  // namespace
