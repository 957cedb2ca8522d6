// BuildAttributes over a hostile 5 MB message body (--short: 500 KB) on one
// core: 100,000 "mailto:" links (10,000 short), an '@' every 8 bytes and
// 10,000 quote blocks (1,000 short), mixed with ordinary lines and links.
//   build  the pane's variant (the "mailto:" prefixes are removed from the
//          text in the same call), best of 5, as MB/s    (aim >= 100 MB/s)
//   window the reading window's variant, best of 5
// Times are asserted nowhere.
//
//   reader_attrvec [--short]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "reader/MessageAttributes.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string HostileBody(size_t bytes, int mailtos, int quotes)
{
    std::string body = "From: a@b.example\nSubject: hostile\nXref: news a.b:1\n\n";
    body.reserve(bytes + 4096);
    int mailtoLeft = mailtos;
    int quoteLeft = quotes;
    int line = 0;
    while (body.size() < bytes) {
        ++line;
        if (quoteLeft > 0 && line % 5 == 0) {
            body += "> quoted line with a@b at a link http://q.example/x\n> and more\n\n";
            --quoteLeft;
        }
        if (mailtoLeft > 0) {
            body += "mailto:x@y.ab mailto:z@w.cd ";
            mailtoLeft -= 2;
        }
        // An '@' every 8 bytes.
        body += "ab@cd.ef abc@de.f www.x.example a@b@c@d. ";
        body += "plain words for the rest of the line\n";
    }
    return body;
}

double Best(const std::string& body, AttrVariant variant, int rounds)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        std::string text = body;
        const double start = Now();
        const std::vector<uint8_t> attrs = BuildAttributes(text, variant, nullptr);
        best = std::min(best, Now() - start);
        if (attrs.size() != text.size() + 1)
            std::printf("wrong size\n");
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    bool small = false;
    for (int i = 1; i < argc; ++i)
        small = small || std::strcmp(argv[i], "--short") == 0;
    const size_t bytes = small ? 500000 : 5000000;
    const std::string body = HostileBody(bytes, small ? 10000 : 100000, small ? 1000 : 10000);
    const double megabytes = static_cast<double>(body.size()) / 1e6;
    const double pane = Best(body, AttrVariant::Pane, 5);
    const double window = Best(body, AttrVariant::ReadingWindow, 5);
    std::printf("reader_attrvec: %.1f MB body, %u cores\n", megabytes, std::thread::hardware_concurrency());
    std::printf("  build (pane)    %.1f ms, %.0f MB/s (aim >= 100 MB/s)\n", pane * 1e3, megabytes / pane);
    std::printf("  build (window)  %.1f ms, %.0f MB/s\n", window * 1e3, megabytes / window);
    return 0;
}
