// "Block messages from individual or site": the address or its site goes into
// "Block.db" through the blocked-sender database; a temporary block stays in
// memory; Cancel stores nothing.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/TempFolderFixture.h"
#include "interest/BlockDb.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/CBlkSendr.h"

namespace {

// Drives the sender-blocking dialog against a block database in a temporary folder. For each table
// row, Answer queues a callback that operates the dialog while BlockSender shows it, so it has to
// be queued before that call. The outcome is then read from the dialog's own line, from IsBlocked
// and from the names in the file, with IsBlocked asked before StoredNames closes and reopens the
// database. BlockDb::temporaryBlock is static and outlives a test, so the fixture and each row set
// it back to false.
class CBlkSendrTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it is tested here
        // before the folder is used.
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        ASSERT_TRUE(BlockDb::Create());
        BlockDb::temporaryBlock = false;
    }
    void TearDown() override
    {
        // Closed before the base TearDown runs, so the database is no longer open in the test's
        // folder by then.
        BlockDb::Close();
        BlockDb::ClearChanged();
        BlockDb::temporaryBlock = false;
        TempFolderFixture::TearDown();
    }
    // The names stored in the file, read back after reopening it.
    static std::vector<std::string> StoredNames()
    {
        BlockDb::Close();
        EXPECT_TRUE(BlockDb::Open());
        std::vector<std::string> names;
        BlockedSender entry;
        // First and Next return false when there is no further entry, so an empty file gives an
        // empty vector.
        for (bool more = BlockDb::First(&entry, true); more; more = BlockDb::Next(&entry))
            names.push_back(entry.name);
        return names;
    }
    static void Answer(bool site, bool temporary, bool ok, QString* line = nullptr)
    {
        // The captures are copies because the callback runs after Answer has returned. The copy of
        // line is still a pointer, so the caller's QString has to live until the dialog closes.
        QueueBoxAnswer([=](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CBlkSendr*>(dialog);
            EXPECT_NE(box, nullptr);
            // EXPECT_NE does not stop the callback, so a wrong dialog type must return here before
            // box is used.
            if (box == nullptr)
                return 0;
            // Checked before the first click, so every case also confirms that the dialog opens on
            // the whole address and a permanent block.
            EXPECT_TRUE(box->PersonButton()->isChecked());
            EXPECT_FALSE(box->TemporaryBox()->isChecked());
            if (site)
                box->SiteButton()->click();
            box->TemporaryBox()->setChecked(temporary);
            if (line != nullptr)
                *line = box->MessageLine()->text();
            if (ok)
                box->accept();
            else
                box->reject();
            return box->result();
        });
    }
};

struct BlockCase
{
    const char* from;
    bool site;
    bool temporary;
    bool ok;
    const char* line;                 // the dialog's line after the choice
    std::vector<std::string> stored;  // what "Block.db" holds afterwards
    const char* blocked;              // a sender blocked afterwards ("" none)
};

TEST_F(CBlkSendrTest, TheChosenAddressOrSiteIsStoredInBlockDb)
{
    const BlockCase cases[] = {
        {"Joe Poster <joe@spam.example>",
         false,
         false,
         true,
         "Block all future messages from joe@spam.example",
         {"joe@spam.example"},
         "joe@spam.example"},
        {"Joe Poster <joe@spam.example>",
         true,
         false,
         true,
         "Block all future messages from spam.example",
         {"spam.example"},
         "anyone@spam.example"},
        {"Joe Poster <joe@spam.example>",
         false,
         true,
         true,
         "Block all future messages from joe@spam.example",
         {},
         "joe@spam.example"},
        {"Joe Poster <joe@spam.example>", true, false, false, "Block all future messages from spam.example", {}, ""},
        // A text without an address is offered whole.
        {"no address here",
         false,
         false,
         true,
         "Block all future messages from no address here",
         {"no address here"},
         ""},
        // Quotes from a poster are values, never statement text.
        {"x'); DROP TABLE Blocking; --@evil.example",
         true,
         false,
         true,
         "Block all future messages from evil.example",
         {"evil.example"},
         "a@evil.example"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.from);
        // The rows share one database; without the reset, StoredNames would still return the names
        // of earlier rows.
        ASSERT_TRUE(BlockDb::Reset());
        BlockDb::temporaryBlock = false;
        ScopedBoxScript script;
        QString line;
        Answer(c.site, c.temporary, c.ok, &line);
        EXPECT_EQ(BlockSender(nullptr, c.from), c.ok);
        EXPECT_EQ(line.toStdString(), c.line);
        if (c.blocked[0]) {
            EXPECT_TRUE(BlockDb::IsBlocked(c.blocked));
        }
        // True for the third row alone, the one that has both OK and a temporary block.
        EXPECT_EQ(BlockDb::temporaryBlock.load(), c.ok && c.temporary) << "Cancel leaves the last choice";
        EXPECT_EQ(StoredNames(), c.stored) << "a temporary block never reaches the file";
    }
}

TEST_F(CBlkSendrTest, TheTemporaryBoxIsDisabledWithoutANameCache)
{
    // The dialog writes its result back here, so the text has to be a writable array and not a
    // literal.
    char text[kBlockSenderTextSize] = "joe@spam.example";
    {
        CBlkSendr box(text, sizeof text);
        EXPECT_TRUE(box.TemporaryBox()->isEnabled());
    }
    BlockDb::Close();
    CBlkSendr box(text, sizeof text);
    EXPECT_FALSE(box.TemporaryBox()->isEnabled());
    box.SiteButton()->click();
    box.accept();
    EXPECT_STREQ(text, "spam.example") << "OK rewrites the caller's text in place";
}

}  // namespace
