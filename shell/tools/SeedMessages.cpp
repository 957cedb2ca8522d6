// A helper for tools/screenshot.sh, not part of the program: fetches articles
// from a private news server with ARTICLE and stores them, decoded by the
// program's decoder, as unread messages of a new interest group in the data
// folder that seed_server named. The program started afterwards on that home
// lists the group with its messages, their files saved. HOME and the XDG
// folders come from the environment, as they do for the program.
//   seed_messages PORT GROUP MESSAGE-ID...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "shell/tools/SeedArticles.h"
#include "storage/MsgBase.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT GROUP MESSAGE-ID...\n", argv[0]);
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "%s: not a port: %s\n", argv[0], argv[1]);
        return 2;
    }
    cfg.LoadConfig();
    ReadGroupLists();
    igclass* group = seed_articles::NewInterestGroup(argv[2]);
    if (group == nullptr) {
        std::fprintf(stderr, "%s: cannot make the group %s\n", argv[0], argv[2]);
        return 1;
    }
    int stored = 0;
    for (int n = 3; n < argc; ++n) {
        // A fresh post may take a moment to reach the server's spool.
        std::string article;
        for (int tries = 0; tries < 100 && article.empty(); ++tries) {
            article = seed_articles::FetchArticle(static_cast<uint16_t>(port), argv[n]);
            if (article.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (seed_articles::StoreDecoded(group, article, 0x1) <= 0) {
            std::fprintf(stderr, "%s: the article %s was not stored\n", argv[0], argv[n]);
            return 1;
        }
        ++stored;
    }
    group->SetMessageCount(stored);
    group->SetNewCount(stored);
    group->CloseMessageBase();
    if (igCommit(group) != 1 || !WriteGroupList(false)) {
        std::fprintf(stderr, "%s: the group %s was not written\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
