// The real program on a fresh home, as a user fills the address book from a
// comma-separated file and mails one of its contacts: the address book's
// Import is answered through the file dialog with a file written by Python's
// csv module (a name with a comma, doubled quotes, a note over three lines, a
// UTF-8 name); one imported row is chosen and "Mail to" starts a composer,
// whose header dialog takes the subject; the sending settings are asked and
// given the test mail server, and "Send now" sends. The book on disk holds
// the imported entries and the mail server holds the one mail.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compose/AddressBook.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSender = "owl.keeper@vantle.test";
// The contact mailed: the row of the UTF-8 name.
constexpr const char* kChosenName = "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m";
constexpr const char* kChosenAddress = "zoe@vantle.test";
constexpr const char* kTyped = "The owls are back in the barn.";

// The contacts as Python's csv module writes them (QUOTE_MINIMAL, CR LF
// after each record, line breaks inside a quoted field left as they are).
constexpr const char* kWriteCsv = R"(import csv, sys
with open(sys.argv[1], "w", newline="", encoding="utf-8") as out:
    rows = csv.writer(out, quoting=csv.QUOTE_MINIMAL)
    rows.writerow(["Name", "E-mail Address", "Notes"])
    rows.writerow(["Doe, Jane", "jane.doe@vantle.test", 'Met at the "Owl" fair'])
    rows.writerow(['Bob "Bats" Smith', "bob@vantle.test", "First line\nSecond line\nThird line"])
    rows.writerow(["Zo\u00eb \u00c5ngstr\u00f6m", "zoe@vantle.test", ""])
)";

// The value of the header line name in a mail (empty without it).
std::string HeaderValue(const std::string& mail, const std::string& name)
{
    const std::string head = "\r\n" + mail.substr(0, mail.find("\r\n\r\n") + 2);
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

class ComposePeerAbookProcess : public VantleProcess
{
protected:
    void TearDown() override
    {
        ResetAddressBookForTests();
        VantleProcess::TearDown();
    }

    // The contacts file; false with *failure when Python could not write it.
    bool WriteContacts(const std::string& path, std::string* failure)
    {
        const std::string program = Path("write_csv.py");
        std::ofstream(program) << kWriteCsv;
        const std::string command = "python3 '" + program + "' '" + path + "' >'" + Path("python.log") + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            *failure = ReadText(Path("python.log"));
            return false;
        }
        return true;
    }
};

TEST_F(ComposePeerAbookProcess, ImportedContactIsMailedThroughTheMailServer)
{
    REQUIRE_TEST_PEER(TestPeer::SmtpNoAuth);
    // A named server, so that the program opens its window without the set-up questions.
    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    ASSERT_TRUE(cfg.SaveConfig());

    fs::create_directories(Path("files"));
    const std::string contacts = Path("files/contacts.csv");
    std::string failure;
    ASSERT_TRUE(WriteContacts(contacts, &failure)) << failure;
    // The mail server keeps every test's mail: this run's subject is its own.
    const std::string subject = "Owl count " + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));

    const std::string script = Path("abook.script");
    std::ofstream(script) << "wait-ready 60000\n"
                             "dialog CAbook\n"
                             // Import: the file through the file dialog.
                             "dialog QFileDialog\n"
                             "type fileNameEdit "
                          << contacts
                          << "\n"
                             "press Open\n"
                             "end-dialog\n"
                             "press 1667\n"
                             // One row, then "Mail to": the header dialog takes the subject.
                             "pick 1220 "
                          << kChosenName
                          << "\n"
                             "dialog CMsgHead\n"
                             "type 1017 "
                          << subject
                          << "\n"
                             "press 1\n"
                             "end-dialog\n"
                             "press 1221\n"
                             // The composer: the text typed, the sending settings given, sent now.
                             "keys CEditMsg/1 "
                          << kTyped
                          << "\n"
                             "dialog CSmtpNeed\n"
                             "type 2434 Owl Keeper\n"
                             "type 2435 "
                          << kSender
                          << "\n"
                             "type 2437 127.0.0.1\n"
                             "type 2441 "
                          << TestPeers::Port(TestPeer::SmtpNoAuth)
                          << "\n"
                             "press OK\n"
                             "end-dialog\n"
                             "window-command CEditMsg 32816\n"
                             // The composer gives the book back as it goes.
                             "wait-value enabled:1 1 30000\n"
                             "press 1\n"
                             "end-dialog\n"
                             "command 32812\n"
                             "wait-value outbox-pending 0 120000\n"
                             "close\n";
    Child& run = Start("abook", "", {{"VANTLE_UI_SCRIPT", script}});
    std::string log;
    ASSERT_NO_FATAL_FAILURE(ExpectScriptRanToEnd(run, 300000, &log));
    EXPECT_NE(log.find("script: dialog QFileDialog -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CMsgHead -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CSmtpNeed -> 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: window: CEditMsg\n"), std::string::npos) << log;
    EXPECT_NE(log.find("script: dialog CAbook -> 0\n"), std::string::npos) << log;
    // Nothing went wrong on the way: no error box.
    EXPECT_EQ(log.find("box: "), std::string::npos) << log;

    // The book: private to the user, holding the contacts as they were written.
    const std::string book = DataFile("Address.dat");
    struct stat st
    {};
    ASSERT_EQ(stat(book.c_str(), &st), 0) << book;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        AddressBookSession session;
        const AddressBook::Entries& entries = session.Book().GetEntries();
        ASSERT_EQ(entries.size(), 3u);
        const struct
        {
            const char* name;
            const char* address;
            const char* note;  // null: none
        } expected[] = {
            {"Bob \"Bats\" Smith", "bob@vantle.test", "First line Second line Third line"},
            {"Doe, Jane", "jane.doe@vantle.test", "Met at the \"Owl\" fair"},
            {kChosenName, kChosenAddress, nullptr},
        };
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i]->Name(), expected[i].name);
            EXPECT_EQ(entries[i]->Address(), expected[i].address);
            EXPECT_EQ(entries[i]->hasNote, expected[i].note != nullptr) << expected[i].name;
            if (expected[i].note != nullptr) {
                EXPECT_EQ(entries[i]->note, expected[i].note);
            }
        }
    }

    // The mail server took one mail of this run, to the chosen contact (read
    // back with a bound: the server files a mail as it answers).
    std::vector<TestPeers::CapturedMail> mails;
    for (const auto start = Clock::now(); mails.empty() && MsSince(start) < 30000;) {
        for (const TestPeers::CapturedMail& mail : TestPeers::CapturedMails(TestPeer::SmtpNoAuth))
            if (HeaderValue(mail.content, "Subject") == subject)
                mails.push_back(mail);
        if (mails.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(mails.size(), 1u) << log;
    const TestPeers::CapturedMail& mail = mails.front();
    EXPECT_EQ(mail.rcptTo, std::vector<std::string>{kChosenAddress});
    EXPECT_EQ(mail.mailFrom, kSender);
    EXPECT_EQ(HeaderValue(mail.content, "To"), std::string("<") + kChosenAddress + ">") << mail.content;
    EXPECT_NE(mail.content.find(std::string("\r\n\r\n") + kTyped + "\r\n"), std::string::npos) << mail.content;
}

}  // namespace
