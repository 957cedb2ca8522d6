// The running program opens the address book from its "Address book" menu
// command: an older plain "Address.dat" is read, and written back behind a
// header with its entries enciphered when the window goes.
#include <filesystem>
#include <fstream>

#include "compose/AddressBook.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class AddressBookProcess : public VantleProcess
{};

TEST_F(AddressBookProcess, MenuCommandOpensTheBook)
{
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());

    AddressEntry amy;
    amy.SetText(kAbName, "Amy");
    amy.SetText(kAbAddress, "amy@x.example");
    const std::string book = DataFile("Address.dat");
    std::filesystem::create_directories(std::filesystem::path(book).parent_path());
    WriteText(book, Frame(amy.WriteTio(), false));

    const std::string script = Path("abook.script");
    std::ofstream(script) << "wait-ready 30000\ncommand 32812\nclose\n";
    Child& run = Start("abook", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 60000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_EQ(log.find("script: timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("dialog: CAbook -> "), std::string::npos) << log;
    EXPECT_EQ(log.find("is not built yet"), std::string::npos) << log;

    const std::string written = ReadText(book);
    EXPECT_EQ(written.substr(0, 4), LengthBytes(-7));
    EXPECT_EQ(written.find("amy@x.example"), std::string::npos);
    EXPECT_EQ(written.size(), 11 + 4 + amy.WriteTio().size());
}

}  // namespace
