// Printing a message to PDF files (the printer factory of the tests), read
// back with pdftotext -layout: headings, page lengths, form feeds, TAB stops,
// both encodings, copies, a long subject, and a job that cannot be written.
#include <gtest/gtest.h>

#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/reader/MessagePrint.h"

namespace {

// Runs PrintText against a printer factory that sends the jobs to PDF files in the fixture's
// temporary folder, then reads those files back as text. Print queues the answer to the print
// dialog before it starts the job; the factory notes the chosen copy count and names the file
// through PdfPath, so a test finds the same file by calling PdfPath again. Pages cuts the text of
// a PDF into pages and lines for the checks. The factory and the test bodies share m_pdfFolder and
// m_chosenCopies, so a test that wants another prefix sets it before it prints.
class PrintMessage : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        TempFolderFixture::SetUp();
        // The lambda reads m_pdfFolder when a job is made, not here, so a test can change the
        // prefix between two prints.
        SetPrinterFactory([this](const QPrinter& chosen, int copy) {
            m_chosenCopies.push_back(chosen.copyCount());
            return MakePdfJobPrinter(chosen, QString::fromStdString(PdfPath(copy)));
        });
    }
    void TearDown() override
    {
        // The factory holds a pointer to this fixture, so it is taken out before the fixture goes;
        // a later print would otherwise use a destroyed object.
        SetPrinterFactory(nullptr);
        TempFolderFixture::TearDown();
    }

    // Copies count from 0 in the code and from 1 in the name: copy 0 is copy-1.pdf. The prefix is
    // joined as plain text, so "empty-" gives empty-copy-1.pdf while "no-such-folder/" gives a
    // file inside a folder.
    std::string PdfPath(int copy) { return Path(m_pdfFolder + "copy-" + std::to_string(copy + 1) + ".pdf"); }

    // Prints text under subject with the print dialog answered by Print (and
    // copies set there).
    int Print(const char* subject, const std::string& text, int copies = 1)
    {
        // Queued before PrintText, because the dialog is answered while that call runs.
        QueueBoxAnswer([copies](QDialog* dialog, const ShownBox&) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            if (print == nullptr)
                return int(QDialog::Rejected);
            print->printer()->setCopyCount(copies);
            return int(QDialog::Accepted);
        });
        return PrintText(nullptr, subject, text);
    }

    // The pages of a PDF as pdftotext -layout reads them, each as its lines.
    static std::vector<std::vector<std::string>> Pages(const std::string& pdf)
    {
        QProcess tool;
        tool.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                    QString::fromStdString(pdf), QStringLiteral("-")});
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
        // function that returns pages.
        EXPECT_TRUE(tool.waitForFinished(60000)) << "pdftotext (poppler-utils) must be installed";
        const std::string text = tool.readAllStandardOutput().toStdString();
        std::vector<std::vector<std::string>> pages;
        std::vector<std::string> lines;
        std::string line;
        // pdftotext ends a page with a form feed, so a page is stored when the feed arrives:
        // "a\nb\f" gives one page with the lines "a" and "b".
        for (char c : text) {
            if (c == '\f') {
                // Keeps a last line that has no newline, without adding an empty line when there
                // was one.
                if (!line.empty())
                    lines.push_back(line);
                pages.push_back(lines);
                lines.clear();
                line.clear();
            } else if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return pages;
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& piece)
    {
        for (const std::string& line : lines)
            if (line.find(piece) != std::string::npos)
                return true;
        return false;
    }

    static std::string Trimmed(const std::string& line)
    {
        // Strips leading spaces, which -layout uses for the margin; a line of nothing but spaces
        // becomes empty.
        const size_t first = line.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : line.substr(first);
    }

    std::string m_pdfFolder;
    // One entry per job, holding the copy count chosen in the dialog: the size tells the jobs, the
    // values the copies.
    std::vector<int> m_chosenCopies;
    ScopedBoxScript m_script;
};

}  // namespace

TEST_F(PrintMessage, EveryPageCarriesItsHeadingAndAtMost66Lines)
{
    REQUIRE_TOOL("pdftotext");
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "Line " + std::to_string(1000 + i) + " of the owl's long story\n";
    // The feed splits this line in two, which makes 150 + 2 = 152 body lines.
    text += "before the feed\fafter the feed\n";
    ASSERT_EQ(1, Print("Owl talk", text));
    const auto pages = Pages(PdfPath(0));
    // Two pages of 66 lines less their headings hold 130 lines, too few for 152.
    ASSERT_GE(pages.size(), 3u);
    std::vector<std::string> body;
    for (size_t n = 0; n < pages.size(); ++n) {
        SCOPED_TRACE(n + 1);
        EXPECT_LE(pages[n].size(), 66u);
        ASSERT_FALSE(pages[n].empty());
        EXPECT_EQ("Owl talk -- Page " + std::to_string(n + 1), Trimmed(pages[n][0]));
        for (size_t k = 1; k < pages[n].size(); ++k)
            if (!Trimmed(pages[n][k]).empty())
                body.push_back(Trimmed(pages[n][k]));
    }
    // Every line once and in order; the feed starts the last page.
    ASSERT_EQ(152u, body.size());
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ("Line " + std::to_string(1000 + i) + " of the owl's long story", body[i]);
    EXPECT_TRUE(Contains(pages[pages.size() - 2], "before the feed"));
    EXPECT_FALSE(Contains(pages[pages.size() - 2], "after the feed"));
    EXPECT_EQ("after the feed", Trimmed(pages.back().back()));
    EXPECT_EQ(1u, m_chosenCopies.size());
}

TEST_F(PrintMessage, TabsAccentsAndAnEmptyText)
{
    REQUIRE_TOOL("pdftotext");
    // TABs stop at columns 4, 8, 12 and 16; accents print from UTF-8 and from
    // Windows-1252 lines, in the subject too.
    const std::string text = "x\tA\tB\t\tC\n1234567890123456789\nUTF-8: caf\xC3\xA9\nCP1252: cr\xE8me caf\xE9\n";
    ASSERT_EQ(1, Print("Caf\xE9 talk", text));
    const auto pages = Pages(PdfPath(0));
    ASSERT_EQ(1u, pages.size());
    const std::vector<std::string>& lines = pages[0];
    EXPECT_EQ("Café talk -- Page 1", Trimmed(lines[0]));
    size_t tabs = 0;
    size_t ruler = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].find("x   A") != std::string::npos)
            tabs = k;
        if (lines[k].find("1234567890") != std::string::npos)
            ruler = k;
    }
    ASSERT_NE(0u, tabs);
    ASSERT_NE(0u, ruler);
    // The ruler line gives the left margin. From there x is at 0, one TAB leads to 4 (A), the next
    // to 8 (B), and two more pass 12 to reach 16 (C).
    const size_t left = lines[ruler].find('1');
    EXPECT_EQ(left, lines[tabs].find('x'));
    EXPECT_EQ(left + 4, lines[tabs].find('A'));
    EXPECT_EQ(left + 8, lines[tabs].find('B'));
    EXPECT_EQ(left + 16, lines[tabs].find('C'));
    EXPECT_TRUE(Contains(lines, "UTF-8: café"));
    EXPECT_TRUE(Contains(lines, "CP1252: crème café"));

    // An empty text prints one page with its heading only.
    m_pdfFolder = "empty-";
    ASSERT_EQ(1, Print("Nothing", ""));
    const auto empty = Pages(PdfPath(0));
    ASSERT_EQ(1u, empty.size());
    std::vector<std::string> shown;
    for (const std::string& line : empty[0])
        if (!Trimmed(line).empty())
            shown.push_back(Trimmed(line));
    EXPECT_EQ(std::vector<std::string>{"Nothing -- Page 1"}, shown);
}

TEST_F(PrintMessage, EveryCopyIsItsOwnJob)
{
    REQUIRE_TOOL("pdftotext");
    // The result is 1 although three jobs run, so it does not count copies.
    ASSERT_EQ(1, Print("Three owls", "hoot\n", 3));
    EXPECT_EQ((std::vector<int>{3, 3, 3}), m_chosenCopies);
    for (int copy = 0; copy < 3; ++copy) {
        SCOPED_TRACE(copy);
        const auto pages = Pages(PdfPath(copy));
        ASSERT_EQ(1u, pages.size());
        EXPECT_TRUE(Contains(pages[0], "Three owls -- Page 1"));
        EXPECT_TRUE(Contains(pages[0], "hoot"));
    }
    EXPECT_FALSE(std::filesystem::exists(PdfPath(3)));
    // The print dialog was asked once.
    EXPECT_EQ(1, TakeShownBoxes().size());
}

TEST_F(PrintMessage, AHeadingTooWideForThePageIsElided)
{
    REQUIRE_TOOL("pdftotext");
    std::string subject = "Start of a subject";
    // 18 characters plus 38 times 15 make 588; the cut to 581 and the 18 characters of the ending
    // give 599.
    while (subject.size() < 580)
        subject += " and more words";
    subject = subject.substr(0, 581) + " the very end here";
    ASSERT_EQ(599u, subject.size());
    ASSERT_EQ(1, Print(subject.c_str(), "body\n"));
    const auto pages = Pages(PdfPath(0));
    ASSERT_EQ(1u, pages.size());
    const std::string heading = Trimmed(pages[0][0]);
    EXPECT_EQ(0u, heading.find("Start of a subject")) << heading;
    // The bytes are an ellipsis in UTF-8. It stands before the page number, so the subject is
    // shortened and the number stays.
    EXPECT_NE(std::string::npos, heading.find("\xE2\x80\xA6 -- Page 1")) << heading;
    EXPECT_EQ(std::string::npos, heading.find("the very end")) << heading;
}

TEST_F(PrintMessage, AJobThatCannotBeWrittenIsReported)
{
    m_pdfFolder = "no-such-folder/";
    EXPECT_EQ(0, Print("Lost", "text\n"));
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(2, shown.size());
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(QStringLiteral("Unable to print the message"), shown[1].text);
    EXPECT_FALSE(std::filesystem::exists(PdfPath(0)));
}

TEST_F(PrintMessage, CancellingTheDialogPrintsNothing)
{
    QueueBoxAnswer(QDialog::Rejected);
    EXPECT_EQ(0, PrintText(nullptr, "Owl", "text\n"));
    EXPECT_TRUE(m_chosenCopies.empty());
    EXPECT_EQ(1, TakeShownBoxes().size());
    EXPECT_FALSE(std::filesystem::exists(PdfPath(0)));
}

// The copy number goes before the last extension, or at the end of a name without one; copy 0
// keeps the chosen name.
TEST_F(PrintMessage, CopiesToAFileGetNamesOfTheirOwn)
{
    struct Case
    {
        const char* chosen;
        int copy;
        const char* job;
    };
    const Case cases[] = {
        {"/tmp/owl.pdf", 0, "/tmp/owl.pdf"},         {"/tmp/owl.pdf", 1, "/tmp/owl-2.pdf"},
        {"/tmp/owl.pdf", 2, "/tmp/owl-3.pdf"},       {"/tmp/owl", 1, "/tmp/owl-2"},
        {"/tmp/my.owl.pdf", 1, "/tmp/my.owl-2.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        QPrinter chosen(QPrinter::HighResolution);
        chosen.setOutputFormat(QPrinter::PdfFormat);
        chosen.setOutputFileName(QString::fromUtf8(c.chosen));
        chosen.setCopyCount(3);
        chosen.setPageSize(QPageSize(QPageSize::Letter));
        const std::unique_ptr<QPrinter> job = MakeJobPrinter(chosen, c.copy);
        EXPECT_EQ(QString::fromUtf8(c.job), job->outputFileName());
        // The copies are separate jobs, so a job must not inherit the count of 3, which would
        // print nine.
        EXPECT_EQ(1, job->copyCount());
        EXPECT_EQ(QPageSize::Letter, job->pageLayout().pageSize().id());
        EXPECT_EQ(chosen.resolution(), job->resolution());
    }
}
