// The HTML index of a group's files folder holding many documents: each a
// small page with a title, modified over 60 days (listed under one day where
// the file system keeps birth times: all were made now), plus as many files of other
// kinds that the listing passes over.
//   index   WriteHtmlIndex over 10,000 documents (--short: 1,000)   (aim < 1 s)
// Reported with the page's size, the cores and the peak resident memory.
// Times are asserted nowhere.
//
//   html_index [--short]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchHome.h"
#include "core/Paths.h"
#include "interest/HtmlIndex.h"
#include "interest/igclass.h"

namespace {

long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Processor time of the process, user and system.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int documents = shortRun ? 1000 : 10000;
    const std::string home = MakeBenchHome("html");
    if (home.empty()) {
        std::fprintf(stderr, "html_index: no temporary folder\n");
        return 1;
    }
    igclass group(1);
    group.InitNamed("Bench pages");
    char folder[kPathSize] = {};
    if (!group.GetFilesFolder(folder, -1)) {
        std::fprintf(stderr, "html_index: no files folder\n");
        return 1;
    }
    std::filesystem::create_directories(folder);
    const time_t now = time(nullptr);
    for (int i = 0; i < documents; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "page-%05d.html", i);
        const std::string path = std::string(folder) + name;
        {
            std::ofstream out(path, std::ios::binary);
            out << "<html><head><title>Document " << i << " &amp; <b>friends</b></title></head><body>";
            for (int line = 0; line < 20; ++line)
                out << "<p>Line " << line << " of a stored page, long enough to look like one.</p>\r\n";
            out << "</body></html>\r\n";
        }
        std::snprintf(name, sizeof name, "file-%05d.jpg", i);
        std::ofstream(std::string(folder) + name, std::ios::binary) << "not a page";
        const timespec times[2] = {{now - (i % 60) * 86400 - i, 0}, {now - (i % 60) * 86400 - i, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    std::string page;
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int result = WriteHtmlIndex(&group, &page);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    struct stat info
    {};
    stat(page.c_str(), &info);
    std::printf("html_index: %d documents indexed in %.3f s (aim < 1 s), page %lld bytes, result %d\n", documents,
                seconds, static_cast<long long>(info.st_size), result);
    std::printf("html_index: processor time %.3f s\n", cpu);
    std::printf("html_index: %u cores, peak resident memory %ld KiB\n", std::thread::hardware_concurrency(),
                PeakResidentKb());
    std::filesystem::remove_all(home);
    return result == kHtmlIndexWritten ? 0 : 1;
}
