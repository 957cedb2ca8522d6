// The navigation tree over 32 servers of 2,000 subscribed newsgroups each
// (64,000 subscribed-newsgroup groups made in memory) and 20 interest groups,
// every server expanded through the saved "ngtexp" (--short: 4 servers of 500
// newsgroups), offscreen:
//   refresh  CNGTView::Refresh until the tree's first paint, best of 5
//                                                           (aim < 200 ms)
//   counts   1,000 posted count changes (3104) handled in one pass of the
//            event loop and the repaint that follows
// The reference of the same run is the least work of any build: one walk of
// the group list and the count text of each newsgroup; the refresh is also
// printed as a multiple of it. Times are asserted nowhere.
//
//   nav_tree_build [--short]
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "shell/NavTree.h"
#include "transfer/sib.h"
#include "ui/frame/InternalCommands.h"
#include "ui/shell/CNGTView.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int servers = 32;
    int perServer = 2000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0) {
            servers = 4;
            perServer = 500;
        }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("navtree");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);

    // The groups and servers, in memory.
    const double setupStart = Now();
    for (int i = 0; i < 20; ++i) {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(("interest group " + std::to_string(i)).c_str());
        group->kind = kIgInterest;
        igInsert(std::move(group));
    }
    std::vector<igclass*> newsgroups;
    std::string expanded;
    for (int s = 0; s < servers; ++s) {
        auto* server = new sib;
        server->id = s;
        std::snprintf(server->address, sizeof server->address, "news%02d.example.test", s);
        std::snprintf(server->nickname, sizeof server->nickname, "s%02d", s);
        server->Append();
        expanded += (expanded.empty() ? "" : "|") + std::string(server->nickname);
        for (int n = 0; n < perServer; ++n) {
            char name[100];
            std::snprintf(name, sizeof name, "alt.bench.group.%05d", n);
            auto group = std::make_unique<igclass>(0);
            group->kind = kIgSubscribed;
            group->serverId = s;
            group->newsgroupIndex = n;
            char full[200];
            std::snprintf(full, sizeof full, "%s  (%s)", name, server->nickname);
            group->InitNamed(full);
            group->messageCount = n;
            group->newCount = n / 2;
            igclass* listed = igInsert(std::move(group));
            newsgroups.push_back(listed);
            server->subscribed.SetGrow(n, perServer);
            SibGroupEntry entry;
            entry.newsgroupId = n;
            entry.group = listed;
            CopyString(entry.name, name, sizeof entry.name);
            server->groupVector.push_back(entry);
        }
        server->groupVectorStale = false;
    }
    std::printf("%d servers x %d newsgroups (%zu groups) made in %.2f s\n", servers, perServer, newsgroups.size(),
                Now() - setupStart);

    // The reference: one walk of the groups and each newsgroup's count text.
    double reference = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const double start = Now();
        size_t bytes = 0;
        for (igclass* g = igFirst(true); g != nullptr; g = igNext(g))
            if (g->kind == kIgSubscribed)
                bytes += GroupCountText(g).size();
        reference = std::min(reference, Now() - start);
        if (bytes == 0)
            return 1;
    }

    {
        // The nodes alone, without the window.
        double nodesOnly = 1e9;
        {
            NavTree tree;
            for (int pass = 0; pass < 3; ++pass) {
                const double start = Now();
                tree.Build(NavTreeInputs{});
                nodesOnly = std::min(nodesOnly, Now() - start);
            }
        }

        CNGTView view;
        view.SetInputsSource([] { return NavTreeInputs{}; });
        view.resize(320, 900);
        view.show();
        PaintCounter counter;
        view.viewport()->installEventFilter(&counter);
        QApplication::processEvents();

        double best = 1e9;
        size_t nodes = 0;
        for (int pass = 0; pass < 5; ++pass) {
            // Every server expanded at the next build, as saved by the last run.
            WriteRegString("ngtexp", expanded.c_str());
            WriteRegString("ngtsel", "s00|-1");
            const int paints = counter.paints;
            const double start = Now();
            view.Rebuild();
            view.viewport()->repaint();
            const double took = Now() - start;
            if (counter.paints == paints) {
                std::fprintf(stderr, "no paint\n");
                return 1;
            }
            best = std::min(best, took);
            nodes = view.Tree().Size();
        }
        int expandedServers = 0;
        for (TreeNode* root : view.Tree().Roots())
            if (root->type == kNodeServer && view.isExpanded(view.Model().IndexOf(root)))
                ++expandedServers;
        std::printf("reference (group walk and count texts)   %8.1f ms\n", reference * 1000);
        std::printf("nodes alone (NavTree::Build), best of 3  %8.1f ms\n", nodesOnly * 1000);
        std::printf("refresh to first paint, best of 5        %8.1f ms  (%zu nodes, %d servers expanded, aim < 200 ms, "
                    "%.1f x reference)\n",
                    best * 1000, nodes, expandedServers, best / reference);

        // 1,000 count changes posted at once, handled in one pass.
        const int changes = 1000;
        for (int i = 0; i < changes; ++i) {
            igclass* g = newsgroups[(static_cast<size_t>(i) * 61) % newsgroups.size()];
            g->newCount = g->newCount.load() + 1;
            PostPaneCommand(&view, kNgtGroupCountsChanged, 0, g->number);
        }
        const int before = view.PaneCommandCount();
        const double start = Now();
        QApplication::processEvents();
        view.viewport()->repaint();
        const double took = Now() - start;
        std::printf("%d count changes (3104) in one pass      %8.1f ms  (%d handled)\n", changes, took * 1000,
                    view.PaneCommandCount() - before);
        std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());
        view.close();
    }
    igDeleteAll();
    FreeSibList();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
