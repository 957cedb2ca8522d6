/*
 * Gives a test four newly created databases, known values in the global configuration and window
 * services that answer without a user. SetUp builds these in order, from folder and clock to
 * databases and box script, so a page can be constructed as soon as the test body starts. Pages
 * fill their lists while events run, so a test waits with WaitFilled before it reads Rows, and
 * uses Query to look at the stored data without going through a page. Databases, clock and
 * services are reached through globals, so TearDown closes or detaches them before the next test.
 */
#pragma once
// The settings pages of the blocked-sender and duplicate databases on real
// database files in a temporary data folder, with boxes scripted and a clock
// the tests move.
#include <sqlite3.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/Protection.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/BlockDb.h"
#include "interest/DupDb.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/DbListPage.h"

// Answers the folder dialog with a chosen folder and records help topics.
class PageServices final : public WindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char*, const char*, MessageBoxIcon, MessageBoxButtons buttons) override
    {
        return DefaultBoxResult(buttons);
    }
    bool AskQuestion(const char*, const char*) override { return false; }
    bool SelectDirectory(const char*, char* folder, size_t size) override
    {
        // An empty answer plays the user cancelling the dialog. Otherwise the folder is copied,
        // cut to the buffer's size with its terminator.
        if (folderAnswer.empty())
            return false;
        std::snprintf(folder, size, "%s", folderAnswer.c_str());
        return true;
    }
    bool ChooseSaveFileName(const char*, const char*, const char*, const char*, char*, size_t) override
    {
        return false;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int topic) override { helpTopics.push_back(topic); }
    void ShowError(const char*, const char*) override {}

    std::string folderAnswer;
    std::vector<int> helpTopics;
};

class DbPagesFixture : public TempFolderFixture
{
protected:
    // A single variable handed out by reference, so a test moves the time by assigning to it and
    // the clock source set in SetUp reads the new value at its next call.
    static double& Now()
    {
        static double now = 0;
        return now;
    }

    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal assertion in the base class leaves just that function, so the failure has to be
        // checked here before building on its folder.
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        Now() = DateTimeToSeconds(2009, 1, 5, 14, 3, 11);
        SetUtcClockSource([] { return Now(); });
        // 3 sets two bits: the file page owns 1 and the signature page owns 2, so a test can see
        // one cleared while the other stays.
        cfg.gleanorDuplicateChecks = 3;
        cfg.subscribedDownloadEntries = 0;
        cfg.duplicateFileDays = 3;
        cfg.fileSignatureDays = 4;
        cfg.duplicateMessageExclusion = 1;
        cfg.duplicateMessageDays = 5;
        cfg.blockedSenderChecks = 0;
        cfg.duplicatePagesDisplay = 1;
        cfg.duplicateFileListOption = 1;
        cfg.fileSignatureListOption = 1;
        // Any value other than 0 would do for the three expiries; it makes a page's reset to 0.0
        // visible.
        cfg.lastDuplicateFileExpiry = 100.0;
        cfg.lastFileSignatureExpiry = 100.0;
        cfg.lastDuplicateMessageExpiry = 100.0;
        cfg.saveNeeded = 0;
        ASSERT_TRUE(undup::Create());
        ASSERT_TRUE(undupcrc::Create());
        ASSERT_TRUE(undupmsg::Create());
        ASSERT_TRUE(BlockDb::Create());
        InstallWindowServices(&m_services);
        BeginBoxScript();
    }

    void TearDown() override
    {
        EndBoxScript();
        // The global pointer has to let go of m_services before the fixture that owns it is
        // destroyed.
        InstallWindowServices(nullptr);
        undup::Close();
        undupcrc::Close();
        undupmsg::Close();
        BlockDb::Close();
        BlockDb::ClearChanged();
        // A password left set without the privileged mode would keep the file lists of later tests
        // closed.
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        cfg.saveNeeded = 0;
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    std::string DataPath(const char* name) const { return Path("data") + "/" + name; }

    static bool WaitFilled(const DbListPage& page)
    {
        return RunEventsUntil([&] { return !page.IsFilling(); }, 60000);
    }

    // The list's rows as their texts.
    static std::vector<std::string> Rows(const DbListPage& page)
    {
        std::vector<std::string> rows;
        char text[1200];
        for (int row = 0; row < page.List()->GetItemCount(); ++row) {
            page.List()->GetItemText(row, text, sizeof text);
            rows.push_back(text);
        }
        return rows;
    }

    // Selects the rows whose first column is one of names.
    static void SelectByName(const DbListPage& page, const std::vector<std::string>& names)
    {
        const std::vector<std::string> rows = Rows(page);
        for (size_t row = 0; row < rows.size(); ++row)
            for (const std::string& name : names)
                if (rows[row].substr(0, rows[row].find('\t')) == name)
                    page.List()->SelectItem(static_cast<int>(row), true);
    }

    // Runs one statement on a connection of the test's own; the first column
    // of every row joined by '|'.
    static std::string Query(const std::string& path, const std::string& sql)
    {
        sqlite3* db = nullptr;
        std::string result;
        // Opening without the create flag makes a missing file fail, which gives an empty result
        // instead of a new empty database.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                bool first = true;
                // Three rows a, same.rar and keep.zip come back as "a|same.rar|keep.zip"; a NULL
                // shows as "(null)".
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    const unsigned char* text = sqlite3_column_text(statement, 0);
                    if (!first)
                        result += "|";
                    result += text != nullptr ? reinterpret_cast<const char*>(text) : "(null)";
                    first = false;
                }
            } else {
                result = std::string("error: ") + sqlite3_errmsg(db);
            }
            sqlite3_finalize(statement);
        }
        // SQLite can hand out a handle even when opening fails, so it is closed on both paths.
        sqlite3_close_v2(db);
        return result;
    }

    PageServices m_services;
};
