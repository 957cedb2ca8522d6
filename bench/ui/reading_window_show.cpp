// A reading window's text control showing a 5 MB article with about 30,000
// coloured spans (--short: 1 MB, about 6,000), drawn offscreen:
//   first paint  from handing the stored bytes over (attribute vector, the
//                first 256 KB put in) to the first paint of the view
//                                                            (aim < 200 ms)
//   in place     from the same start until the idle fill has put the whole
//                text in, with the spans' looks
//   bare         a bare QTextDocument::setPlainText of the same text in the
//                same run; in place / bare                    (aim < 1.5)
//   find         a search without a match over the whole text (aim < 50 ms)
// Each figure is the median of five runs. Times are asserted nowhere.
//
//   reading_window_show [--short]
#include <QApplication>
#include <QMainWindow>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reader/ByteCharMap.h"
#include "ui/reader/CMsgView.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// An article of about size bytes: headers, then paragraphs with web links,
// addresses, quoted blocks and plain lines, one span every ~170 bytes.
std::string MakeArticle(size_t size, int* spans)
{
    std::string text = "From: Ann Example <ann@example.com>\nSubject: A long article\nXref: news.example "
                       "alt.test:1\n\n";
    int n = 0;
    for (int i = 0; text.size() < size; ++i) {
        switch (i % 6) {
        case 0:
            text += "See http://www.example.com/page/" + std::to_string(i) + ".html for the details of part " +
                    std::to_string(i) + ", and more text after it.\n";
            ++n;
            break;
        case 1:
            text += "Write to someone" + std::to_string(i) + "@example.org if the link does not work for you.\n";
            ++n;
            break;
        case 2:
            text +=
                "> A quoted line of the previous message, number " + std::to_string(i) + "\n> and its second line\n\n";
            ++n;
            break;
        default:
            text += "Plain text of the article without anything to mark, line " + std::to_string(i) +
                    ", some more words.\n";
            break;
        }
    }
    *spans = n;
    return text;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    int spanCount = 0;
    const std::string article = MakeArticle(shortRun ? 1024 * 1024 : 5 * 1024 * 1024, &spanCount);

    QMainWindow window;
    auto* view = new CMsgView(&window);
    window.setCentralWidget(view);
    window.resize(720, 432);
    window.show();
    QApplication::processEvents();

    std::vector<double> firstPaint, inPlace, bare, find;
    size_t spansShown = 0;
    for (int run = 0; run < 5; ++run) {
        // The bare document: the same characters, as one plain text.
        {
            ByteCharMap map;
            map.Build(article.data(), article.size());
            const QString text = QString::fromUtf16(map.Text().data(), static_cast<qsizetype>(map.Text().size()));
            const double t0 = Now();
            QTextDocument document;
            document.setPlainText(text);
            bare.push_back(Now() - t0);
        }
        view->ShowText("");
        QApplication::processEvents();
        const double t0 = Now();
        view->ShowBytes(nullptr, 1, article, "A long article", "");
        view->viewport()->repaint();
        firstPaint.push_back(Now() - t0);
        while (!view->IsFilled())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        inPlace.push_back(Now() - t0);
        spansShown = view->Spans().size();
        const double f0 = Now();
        const bool found = view->FindText(QStringLiteral("no such words here"), 0, false, true);
        find.push_back(Now() - f0);
        if (found)
            std::printf("find: unexpected match\n");
    }
    const double b = Median(bare);
    const double p = Median(inPlace);
    std::printf("reading_window_show: %zu bytes, %zu spans (%d made), %u cores\n", article.size(), spansShown,
                spanCount, std::thread::hardware_concurrency());
    std::printf("  first paint   %8.1f ms   (aim < 200 ms)\n", Median(firstPaint) * 1000);
    std::printf("  in place      %8.1f ms\n", p * 1000);
    std::printf("  bare          %8.1f ms   ratio %.2f (aim < 1.5)\n", b * 1000, p / b);
    std::printf("  find          %8.1f ms   (aim < 50 ms)\n", Median(find) * 1000);
    return 0;
}
