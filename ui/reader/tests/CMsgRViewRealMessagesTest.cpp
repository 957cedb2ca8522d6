// The message pane over a message from the test news server (posted, fetched
// with ARTICLE, decoded into a group): its clicks reach the recording opener
// and the composer placeholder, find walks the decoded text of both
// encodings, and printing writes the message to PDF. The files of a yEnc
// picture and of a MIME page, both made by uuenview, are saved, listed with
// their records and open from their red markers.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/memalloc.h"
#include "decoding/DecodeMessage.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "reader/AttachmentMarker.h"
#include "reader/FindOptions.h"
#include "reader/MessageAttributes.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/reader/CFind.h"
#include "ui/reader/CMsgRView.h"
#include "ui/reader/MessagePrint.h"
#include "ui/reader/tests/CMsgRViewInnArticle.h"

namespace {

// Gives each test a visible pane with Qt window services; the group is made only when the first
// article is decoded. A test gets a record from StoreFromServer or Decode, shows it in m_pane, and
// reads the message base again to see what a click has changed. The helpers report trouble with
// EXPECT and carry on or return 0, so the test itself has to stop on a bad record.
class RealMessagesInnPane : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        IgFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked
        // here. TearDown still runs after this early return, with m_pane and m_group null.
        if (HasFatalFailure())
            return;
        g_Stopping.store(false);
        InstallQtWindowServices(nullptr);
        m_pane = std::make_unique<CMsgRView>();
        m_pane->resize(800, 400);
        m_pane->show();
        RunEventsUntil([&] { return m_pane->isVisible(); });
    }
    void TearDown() override
    {
        // The factory outlives a single test, so an empty one is put back before the next test can
        // print.
        SetPrinterFactory({});
        m_pane.reset();
        RemoveQtWindowServices();
        igDeleteAll();
        IgFixture::TearDown();
    }

    // The message from the news server, decoded into a new group; its record.
    int32_t StoreFromServer()
    {
        std::string fetched;
        const std::string failure = pane_inn::PostAndFetchOwlTalk(m_data + "/work", &fetched);
        EXPECT_EQ(failure, "");
        if (!failure.empty())
            return 0;
        const int32_t record = Decode(fetched);
        char files[kPathSize] = {};
        EXPECT_TRUE(m_group->GetFilesFolder(files, -1));
        // The folder comes with its closing slash, since the name is added straight to it. m_saved
        // stays empty when fetching failed.
        m_saved = std::string(files) + "page.html";
        return record;
    }

    // An article (CR LF line ends) decoded by the program's decoder into the
    // interest group "Owls" (made at the first call); its record, 0 on failure.
    int32_t Decode(const std::string& fetched)
    {
        // Later calls reuse the group, so all articles of one test lie in the same message base.
        if (m_group == nullptr)
            m_group = seed_articles::NewInterestGroup("Owls");
        EXPECT_NE(m_group, nullptr);
        const int32_t record = seed_articles::StoreDecoded(m_group, fetched);
        EXPECT_GT(record, 0);
        return record;
    }

    // The record's saved-file list.
    std::vector<std::string> SavedFiles(int32_t record) const
    {
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        std::vector<std::string> saved;
        // ReadRecord loads the record into the base itself, so the lock is held until its fields
        // are taken out. An unreadable record gives an empty list, and the unlock is reached
        // either way.
        EXPECT_TRUE(base->MbLock("test"));
        if (base->ReadRecord(record)) {
            char* field = base->GetFileNames(m_group);
            // The names are split into strings of their own before the buffer is freed.
            saved = SplitSavedFiles(field);
            memfree(field);
        }
        base->MbUnlock();
        return saved;
    }
    QTextCharFormat FormatAt(size_t byte) const
    {
        QTextCursor cursor(m_pane->document());
        // For the character at index 0 the cursor has to stand at 1. CharOfByte is needed because
        // byte offsets run ahead of character positions after a two-byte é.
        cursor.setPosition(m_pane->CharOfByte(byte) + 1);  // the format of the character before
        return cursor.charFormat();
    }

    // Gives a byte offset into the shown text, the unit that OnLinkClick, Attributes and
    // CharOfByte take, or npos when the text is absent. Check for npos before adding to it.
    size_t ByteOf(const char* text) const { return m_pane->ShownText().find(text); }
    std::string Selected() const { return m_pane->textCursor().selectedText().toStdString(); }
    uint32_t Flags(int32_t record) const
    {
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        EXPECT_TRUE(base->MbLock("test"));
        EXPECT_TRUE(base->ReadRecord(record));
        const uint32_t flags = base->GetFlags();
        base->MbUnlock();
        return flags;
    }

    std::unique_ptr<CMsgRView> m_pane;
    igclass* m_group = nullptr;
    std::string m_saved;
};

TEST_F(RealMessagesInnPane, ClicksOpenOnlyTheRealFileAndLinksGoToTheOpener)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const int32_t record = StoreFromServer();
    ASSERT_GT(record, 0);
    ASSERT_TRUE(std::filesystem::exists(m_saved)) << m_saved;
    ScopedBoxScript script;
    RecordingOpener opener;
    m_pane->ShowStoredMessage(m_group, record, nullptr);
    const QString shown = m_pane->toPlainText();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("UTF-8: café crème")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("1252: café crème")));

    const size_t real = ByteOf("<< Attached file: page.html");
    const size_t fake = ByteOf("<< Attached file: ../../x");
    ASSERT_NE(real, std::string::npos) << m_pane->ShownText();
    ASSERT_NE(fake, std::string::npos);
    // The prefix "<< Attached file: " takes 18 bytes, so + 20 falls on the third character of the
    // name. The fake marker is clicked first, while bit 0x8000 is still clear; after the real one
    // the bit could no longer show a wrong mark. Its click counts as handled although nothing
    // opens.
    EXPECT_TRUE(m_pane->OnLinkClick(fake + 20));
    EXPECT_TRUE(opener.Launches().empty());
    EXPECT_EQ(Flags(record) & 0x8000u, 0u);
    EXPECT_TRUE(m_pane->OnLinkClick(real + 20));
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{m_saved});
    EXPECT_EQ(Flags(record) & 0x8000u, 0x8000u);

    opener.Clear();
    EXPECT_TRUE(m_pane->OnLinkClick(ByteOf("owls.example/")));
    EXPECT_TRUE(m_pane->OnLinkClick(ByteOf("www.owls")));
    EXPECT_EQ(opener.OpenedAddresses(), (std::vector<std::string>{"http://owls.example/", "http://www.owls.example"}));

    // The mailto link reaches the composer's header dialog with its subject.
    QueueBoxAnswer(QDialog::Rejected);
    EXPECT_TRUE(m_pane->OnLinkClick(ByteOf("x@y.example")));
    EXPECT_EQ(m_pane->LastComposeAddress(), "x@y.example");
    EXPECT_EQ(m_pane->LastComposeSubject(), "Hi there");
    bool composed = false;
    for (const ShownBox& box : TakeShownBoxes())
        composed = composed || (box.dialog && box.caption == QStringLiteral("CMsgHead"));
    EXPECT_TRUE(composed);
    // The attribution line's article identifier is no address.
    EXPECT_FALSE(m_pane->OnLinkClick(ByteOf("a@b.example")));
}

TEST_F(RealMessagesInnPane, FindWalksBothEncodingsAndPrintingWritesThePages)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const int32_t record = StoreFromServer();
    ASSERT_GT(record, 0);
    ScopedBoxScript script;
    m_pane->ShowStoredMessage(m_group, record, nullptr);

    // The answer has to be queued before OnFind, because it runs while the dialog is open. It
    // types the word and presses the button itself, and returns 0 for a dialog that is not CFind.
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* find = qobject_cast<CFind*>(dialog);
        if (find == nullptr)
            return 0;
        find->FindEdit()->setText(QString::fromUtf8("crème"));
        find->FindFirstButton()->click();
        return 1;
    });
    m_pane->OnFind();
    EXPECT_EQ(Selected(), "crème");
    const int first = m_pane->textCursor().selectionStart();
    m_pane->OnFindNext();
    EXPECT_EQ(Selected(), "crème");
    // A later start proves that the search moved on and did not select the first hit again.
    EXPECT_GT(m_pane->textCursor().selectionStart(), first);
    // Earlier boxes are thrown away, so the last one taken below comes from the third search,
    // which finds no further match and does not start again from the top.
    TakeShownBoxes();
    m_pane->OnFindNext();
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.back().caption, QStringLiteral("Search failure"));

    const std::string pdf = m_data + "/owls.pdf";
    // The lambda holds pdf by value because the factory is kept and called later, from OnPrint.
    SetPrinterFactory(
        [pdf](const QPrinter& chosen, int) { return MakePdfJobPrinter(chosen, QString::fromStdString(pdf)); });
    m_pane->OnPrint();
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const std::string text = m_data + "/owls.txt";
    ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + text + "'").c_str()), 0);
    std::ifstream in(text);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("Owl talk -- Page 1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("1252: café crème"), std::string::npos) << printed;
}

TEST_F(RealMessagesInnPane, UuenviewFilesAreListedAndOpenFromTheirMarkers)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    std::vector<pane_inn::FetchedArticle> fetched;
    ASSERT_EQ(pane_inn::PostAndFetchUuenviewArticles(m_data + "/work", &fetched), "");
    ASSERT_EQ(fetched.size(), 2u);
    // What each file must hold once decoded.
    const std::string picture(reinterpret_cast<const char*>(pane_inn::kOwlJpeg), sizeof pane_inn::kOwlJpeg);
    const std::string page = "<html><body><p>Owls <b>hoot</b> at night.</p></body></html>\n";
    ScopedBoxScript script;
    for (const pane_inn::FetchedArticle& article : fetched) {
        SCOPED_TRACE(article.file);
        const int32_t record = Decode(article.text);
        ASSERT_GT(record, 0);
        const std::vector<std::string> saved = SavedFiles(record);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(std::filesystem::path(saved[0]).filename().string(), article.file);
        ASSERT_TRUE(std::filesystem::exists(saved[0])) << saved[0];
        // The contents are compared byte for byte. The picture string was built with an explicit
        // length, since a zero byte in binary data would end a C string early.
        EXPECT_EQ(pane_inn::ReadWholeFile(saved[0]), article.file == "owl.jpg" ? picture : page);

        m_pane->ShowStoredMessage(m_group, record, nullptr);
        const size_t marker = ByteOf(("<< Attached file: " + article.file).c_str());
        ASSERT_NE(marker, std::string::npos) << m_pane->ShownText();
        // One byte at the start of the marker and one inside the file name are checked, so a mark
        // that covers only part of it is noticed.
        for (const size_t byte : {marker, marker + 20}) {
            EXPECT_NE(m_pane->Attributes()[byte] & attr::kMarker, 0) << byte;
            EXPECT_EQ(FormatAt(byte).foreground().color(), QColor(255, 0, 0)) << byte;
        }
        RecordingOpener opener;
        EXPECT_TRUE(m_pane->OnLinkClick(marker + 20));
        EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{saved[0]});
        EXPECT_EQ(Flags(record) & 0x8000u, 0x8000u);
    }
    // After the loop the pane still shows the last article, so this text has to be in the second
    // one fetched.
    EXPECT_NE(m_pane->ShownText().find("The page is attached."), std::string::npos) << m_pane->ShownText();
}

}  // namespace
