// The memory report, the out-of-memory report and the allocator's error box.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/NumberFormat.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "platform/ErrorBox.h"
#include "platform/Threads.h"

namespace {

// Large enough for any 64-bit value with separators, so a size is never cut.
constexpr int kNumberText = 32;

// Largest first; ties in any order.
int ByBytesDescending(const void* x, const void* y, void*)
{
    const auto* a = static_cast<const AllocationSummary*>(x);
    const auto* b = static_cast<const AllocationSummary*>(y);
    if (a->bytes == b->bytes)
        return 0;
    return a->bytes > b->bytes ? -1 : 1;
}

char* Commas(uint64_t value, char* out)
{
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
        FormatInt64Commas(static_cast<int64_t>(value), out, 1, kNumberText);
    } else {
        // Past the signed range (a wrapped size): the last group is added here.
        char* end = FormatInt64Commas(static_cast<int64_t>(value / 1000), out, 1, kNumberText - 4);
        std::snprintf(end, 5, ",%03u", static_cast<unsigned>(value % 1000));
    }
    return out;
}

void WriteWithoutCarriageReturns(FILE* file, const char* text)
{
    for (const char* p = text; *p; ++p)
        if (*p != '\r')
            std::fputc(*p, file);
}

void WriteSummaryTable(FILE* file)
{
    AllocationSummary* list = SummariseAllocations(true);
    int count = 0;
    for (AllocationSummary* record = list; record; record = record->next)
        ++count;
    // The array is plain heap too: the report also runs when memalloc cannot.
    auto** sorted = static_cast<AllocationSummary**>(std::malloc(sizeof(AllocationSummary*) * (count ? count : 1)));
    if (sorted) {
        int i = 0;
        for (AllocationSummary* record = list; record; record = record->next)
            sorted[i++] = record;
        HeapSortPtr(reinterpret_cast<void**>(sorted), count, ByBytesDescending, nullptr);
    }
    std::fputs(" Memory type    Allocation    Count\n", file);
    std::fputs("-------------  ------------  -------\n", file);
    AllocationSummary* next = list;
    for (int i = 0; i < count; ++i) {
        AllocationSummary* record = sorted ? sorted[i] : next;
        next = next->next;
        char bytes[kNumberText];
        char blocks[kNumberText];
        std::fprintf(file, "%13s  %12s  %7s\n", record->type, Commas(record->bytes, bytes),
                     Commas(record->count, blocks));
    }
    // Released only now: without the array the walk above follows the links.
    while (list) {
        AllocationSummary* record = list;
        list = list->next;
        std::free(record);
    }
    std::free(sorted);
}

// "<data folder>/Memory.txt"; false when no data folder is known, so that the
// report never lands in the root folder.
bool MemoryReportPath(char* out, size_t size)
{
    const char* folder = GetDataFolder();
    size_t length = std::strlen(folder);
    if (length == 0)
        return false;
    const char* separator = folder[length - 1] == '/' ? "" : "/";
    int n = std::snprintf(out, size, "%s%sMemory.txt", folder, separator);
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

bool WriteMemoryReport(const char* path, const char* text)
{
    FILE* file = std::fopen(path, "w");
    if (!file)
        return false;
    char date[128];
    FormatDate(date, "%u", GetLocalNow());
    std::fprintf(file, " --  Report created %s  --\n\n", date);
    char version[64];
    FormatVersion(version);
    std::fprintf(file, "Vantle version %s\n\n", version);
    if (text) {
        WriteWithoutCarriageReturns(file, text);
        std::fputs("\n\n", file);
    } else {
        char total[kNumberText];
        std::fprintf(file, "Total allocated memory = %s\n\n", Commas(GetTrackedBytes(), total));
    }
    WriteSummaryTable(file);
    bool written = !std::ferror(file);
    return std::fclose(file) == 0 && written;
}

void MemErrorBox(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ShowErrorBox("Error", text);
}

void ReportOutOfMemory(uint64_t size, const char* type)
{
    // One report per process. A second failure on the reporting thread (the
    // report itself ran short) ends at once; other threads wait for the end.
    static constinit std::atomic<uint32_t> reporter{0};
    uint32_t me = GetCurrentThreadIdValue();
    uint32_t expected = 0;
    if (!reporter.compare_exchange_strong(expected, me)) {
        if (expected == me)
            std::_Exit(kOutOfMemoryExitCode);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!type)
        type = "";

    char message[1024];
    int used = std::snprintf(message, sizeof message,
                             "There is not enough free memory available to run Vantle.\r\n"
                             "Try increasing Windows virtual memory space.\r\n"
                             "Help on this problem is in the support section of Vantle's help.\r\n"
                             "Please include the text below when you contact support.\r\n"
                             "\r\n");
    size_t rest = sizeof message - static_cast<size_t>(used);
    bool tracking = IsMemoryTracked();
    if (tracking) {
        char sizeText[kNumberText];
        char totalText[kNumberText];
        std::snprintf(message + used, rest, "Memory type = %s\r\nSize = %s\r\n\r\nTotal alloc = %s", type,
                      Commas(size, sizeText), Commas(GetTrackedBytes(), totalText));
    } else {
        std::snprintf(message + used, rest, "Memory type = %s\r\nSize = %" PRIu64, type, size);
    }
    ShowErrorBox("Error", message);

    char path[512];
    if (tracking && MemoryReportPath(path, sizeof path) && WriteMemoryReport(path, message)) {
        char notice[1024];
        std::snprintf(notice, sizeof notice,
                      "A memory usage report has been written to %s\r\n\r\n"
                      "Please send this file to Vantle's support with a few words on what the program was doing.",
                      path);
        ShowErrorBox("Error", notice);
    }
    std::_Exit(kOutOfMemoryExitCode);
}
