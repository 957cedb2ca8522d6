// "Filters.dat": reading the display filters at start-up and writing them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compose/RecordFile.h"
#include "core/ActiveFile.h"
#include "core/ConfigAccessors.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/cfgclass.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListWork.h"

namespace {

// A length of 0 ends the file; every record must pass validation.
const RecordFileFormat kFiltersFileFormat = {"Filters.dat", kFiltersFrameLimit, true, false, false, 60};

constexpr int kActiveFileId = 18;      // the open-file record of "Filters.dat"
constexpr int kActiveOpeningFile = 2;  // its operation kind

// Moves a damaged "Filters.dat" aside as "Filters.bad", so that the filters
// after the damage can still be recovered from it by hand.
void KeepBadFile(const std::string& path)
{
    const std::string bad = std::string(GetDataFolder()) + "/Filters.bad";
    if (std::rename(path.c_str(), bad.c_str()) != 0)
        LogEvent(g_EventLog.load(), kEventError, "Unable to rename %s to %s", path.c_str(), bad.c_str());
}

}  // namespace

std::string GetFiltersFilePath() { return std::string(GetDataFolder()) + "/Filters.dat"; }

void LoadFiltersFile()
{
    const std::string path = GetFiltersFilePath();
    ActiveFileBegin(path.c_str(), "Filters.dat file", kActiveFileId, kActiveOpeningFile, 0, 0);
    RecordFileReader reader(kFiltersFileFormat);
    if (!reader.Open(path.c_str())) {
        const int error = errno;
        ActiveFileEnd(kActiveFileId, 0);
        if (error != ENOENT) {
            // Something stands there that cannot be read: keep it for the user.
            LogEvent(g_EventLog.load(), kEventError, "Unable to open %s: %s", path.c_str(), std::strerror(error));
            KeepBadFile(path);
        }
        CreateBuiltinFilters();
        return;
    }

    const RecordRead result = reader.ReadRecords([](const std::vector<unsigned char>& record) {
        DisplayFilterPtr filter = MakeDisplayFilter();
        if (filter->Read(record.data(), static_cast<int>(record.size())) != 0)
            InsertDisplayFilter(std::move(filter));
    });

    if (result == RecordRead::kDamaged) {
        // The filters before the damage stay; the file is kept aside and a
        // sound one written from the list at once.
        LogEvent(g_EventLog.load(), kEventError, "Display filter file is corrupt.  Creating new file.");
        LogEvent(g_EventLog.load(), kEventError, "%s", reader.GetDamage().c_str());
        StartupLog("Filters.dat file is corrupt");
        ActiveFileEnd(kActiveFileId, 0);
        KeepBadFile(path);
        CreateBuiltinFilters();
        SaveFiltersFile();
        return;
    }

    bool hasAll = false;
    for (const DisplayFilterPtr& filter : GetDisplayFilters())
        hasAll = hasAll || filter->type == kFilterAllMessages;
    if (!hasAll) {
        DisplayFilterPtr all = MakeDisplayFilter();
        all->type = kFilterAllMessages;
        std::strcpy(all->name, "All messages");
        InsertDisplayFilter(std::move(all));
    }
    if (cfg.filterFilesConverted == 0)
        SaveFiltersFile();
    AddMissingBuiltinFilters();
    ActiveFileEnd(kActiveFileId, 0);
}

bool SaveFiltersFile()
{
    if (g_StartupFailed.load())
        return true;
    const std::string path = GetFiltersFilePath();
    return SaveRecordFile(kFiltersFileFormat, path, [](RecordFileWriter& writer) {
        for (const DisplayFilterPtr& filter : GetDisplayFilters()) {
            const std::vector<unsigned char> record = filter->Write();
            writer.Add(record.data(), static_cast<int>(record.size()));
        }
    });
}
