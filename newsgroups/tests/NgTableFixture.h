/*
 * Points the program's global table, configuration and stop flags at a known state before a test
 * and clears them afterwards, so tests in one process do not affect each other. A test may prepare
 * a table file first, with TableBytes for the contents and WriteFile to store them, and then call
 * OpenAndLoad; without a file it starts with an empty table. Server records made by AddServer join
 * the program's shared list, which TearDown frees.
 */
#pragma once
// A data folder and a program folder of their own for each newsgroup-table
// test, the program's table emptied before and after, the event log's ring
// readable, and helpers that write "ng.dat"-format files record by record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/tests/EventLogFixture.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "transfer/sib.h"

// servers and newOn are bit masks with one bit per server number, so the default of 1 means
// "carried by server 0".
struct NgTestRecord
{
    // Counts from 1, because slot 0 of the file is the header; a record at 0 would overwrite it.
    int32_t index;
    const char* name;
    uint32_t servers = 1;
    uint32_t newOn = 0;
    uint8_t flags = 0;
    uint32_t count = 0;
};

class NgTableFixture : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked for here.
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("data"));
        std::filesystem::create_directories(Path("program"));
        UseDataFolder("data");
        SetEventLoggingEnabled(true);
        cfg.programFolder.Set(Path("program").c_str());
        cfg.lastFullGroupList = 0;
        g_Terminating.store(false);
        g_Stopping.store(false);
        g_StartupFailed.store(false);
        g_NgTable.ResetForTest();
        g_NgTable.SetOpenRetryPause(1);
        g_NgTable.SetServerCountForTest(-1);
        g_i4id.Set(0, 0);
    }

    void TearDown() override
    {
        // A test that stopped in the middle of a listing still holds the name index; release it
        // before the shutdown.
        if (g_NgTable.IsListing())
            g_NgTable.UnlockNameIndex();
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        g_NgTable.SetServerCountForTest(-1);
        NgFreeCategories();
        FreeSibList();
        cfg.programFolder.Set("");
        cfg.multiServerScan = 0;
        EventLogFixture::TearDown();
    }

    std::string Data(const char* name) const { return Path("data") + "/" + name; }
    std::string Program(const char* name) const { return Path("program") + "/" + name; }

    static std::vector<unsigned char> Header()
    {
        std::vector<unsigned char> bytes(kNgRecordSize);
        NgPackHeader(bytes.data());
        return bytes;
    }

    // A file of the header and the records at their indices (free records between).
    static std::vector<unsigned char> TableBytes(const std::vector<NgTestRecord>& records)
    {
        std::vector<unsigned char> bytes = Header();
        for (const NgTestRecord& r : records) {
            // Index 3 starts at 3 * kNgRecordSize, so the file grows to four records and slots 1
            // and 2 stay zero. The vector never shrinks, so records may come in any order.
            const size_t at = static_cast<size_t>(r.index) * kNgRecordSize;
            if (bytes.size() < at + kNgRecordSize)
                bytes.resize(at + kNgRecordSize, 0);
            NgRecordFields f;
            std::snprintf(f.name, sizeof f.name, "%s", r.name);
            f.servers = r.servers;
            f.newOn = r.newOn;
            f.flags = r.flags;
            f.count = r.count;
            NgPackRecord(f, bytes.data() + at);
        }
        return bytes;
    }

    static void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
    {
        WriteText(path, std::string(bytes.begin(), bytes.end()));
    }

    static std::vector<unsigned char> ReadBytes(const std::string& path)
    {
        const std::string text = ReadText(path);
        return std::vector<unsigned char>(text.begin(), text.end());
    }

    // Opens and loads the program's table; false (with the message) when the open failed.
    bool OpenAndLoad(std::string* message = nullptr)
    {
        char path[400];
        char text[200] = {};
        const int opened = g_NgTable.Open(path, text, sizeof text);
        // Copied before the result is checked, so that the caller gets the text of a failed open
        // too.
        if (message != nullptr)
            *message = text;
        if (opened != 1)
            return false;
        g_NgTable.Load();
        g_NgTable.SetLoaded();
        return true;
    }

    sib* AddServer(int id)
    {
        auto* s = new sib();
        s->id = id;
        s->Append();
        // Only the first server added becomes the current one; later calls leave it alone.
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(s);
        return s;
    }

    bool RingHas(const std::string& text) const
    {
        for (const std::string& line : RingTexts(*m_log))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};
