// ListCore: the group-event count file of the list's F8 key. While it is
// open, the drain counts each event it takes by code; closing it writes the
// counts.
#include <cstdio>
#include <string>

#include "core/ConfigAccessors.h"
#include "core/NumberFormat.h"
#include "msglist/ListCore.h"

namespace {

constexpr int kCountedCodes = 35;

std::string CountFilePath()
{
    std::string folder = GetDataFolder() != nullptr ? GetDataFolder() : "";
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "NotifyEvents.txt";
}

}  // namespace

void ListCore::CountGroupEvent(int code)
{
    if (!m_eventCountPath.empty() && code >= 0 && code < kCountedCodes)
        ++m_eventCounts[code];
}

void ListCore::ToggleEventCountFile(std::string* text, std::string* title)
{
    char line[4200];
    if (!m_eventCountPath.empty()) {
        const std::string path = m_eventCountPath;
        m_eventCountPath.clear();
        std::FILE* file = std::fopen(path.c_str(), "at");
        bool written = file != nullptr;
        for (int code = 0; code < kCountedCodes; ++code) {
            if (m_eventCounts[code] == 0)
                continue;
            char count[32];
            FormatNumberCommas(static_cast<uint32_t>(m_eventCounts[code]), count, 1, sizeof count);
            if (written && std::fprintf(file, "%3d: %12s\n", code, count) < 0)
                written = false;
            m_eventCounts[code] = 0;
        }
        if (file != nullptr && std::fclose(file) != 0)
            written = false;
        // A count file that could not be written is not reported as closed
        // with its counts.
        std::snprintf(line, sizeof line, written ? "Closed file file %s" : "Unable to write file %s", path.c_str());
        *text = line;
        *title = "Notify events closed";
        return;
    }
    const std::string path = CountFilePath();
    std::snprintf(line, sizeof line, "Creating file %s", path.c_str());
    *text = line;
    *title = "Opening notify file";
    for (int32_t& count : m_eventCounts)
        count = 0;
    std::FILE* file = std::fopen(path.c_str(), "wt");
    if (file == nullptr || std::fclose(file) != 0) {
        std::snprintf(line, sizeof line, "Unable to create file %s", path.c_str());
        *text = line;
        return;
    }
    m_eventCountPath = path;
}
