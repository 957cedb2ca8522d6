// The message pane showing a stored message of 200,000 characters with about
// 5,000 spans (links, addresses, quotes, markers; --short: 50,000 characters),
// offscreen: the body read from the message base, the attribute vector built,
// the text put in with its formats and the pane's first paint. Each show is a
// different message, so nothing is skipped as already shown; median and best
// of 7. The reference of the same run is a bare QTextEdit::setPlainText of the
// same text with its first paint. Times are asserted nowhere.
//   pane   ShowStoredMessage to first paint                     (aim < 50 ms)
//
//   reader_show [--short]
#include <QApplication>
#include <QTextEdit>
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
#include "interest/igclass.h"
#include "reader/MessageAttributes.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/reader/CMsgRView.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A message of about chars characters: header lines, then lines with a link,
// an address, a quote block every fourth line and a marker now and then.
std::string MessageText(size_t chars, int variant)
{
    std::string text = "From: Ann <ann@example.com>\r\nSubject: Bench " + std::to_string(variant) +
                       "\r\nXref: news alt.bench:1\r\n\r\n";
    int line = 0;
    while (text.size() < chars) {
        ++line;
        if (line % 4 == 0)
            text += "> quoted text of an earlier message, with a few more words\r\n";
        text += "see http://host" + std::to_string(line % 97) + ".example/page and mail bob" +
                std::to_string(line % 13) + "@mail.example or plain words follow here\r\n";
        if (line % 50 == 0)
            text += "<< Attached file: file" + std::to_string(line) + ".jpg  (12,345 bytes) >>\r\n";
    }
    return text;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    bool small = false;
    for (int i = 1; i < argc; ++i)
        small = small || std::strcmp(argv[i], "--short") == 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("reader-show");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    const size_t chars = small ? 50000 : 200000;
    constexpr int kRounds = 7;

    auto made = std::make_unique<igclass>(0);
    made->InitNamed("bench pane");
    made->kind = 1;
    made->CreateFolder();
    igclass* group = igInsert(std::move(made));
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    std::vector<int32_t> records;
    std::vector<std::string> texts;
    for (int i = 0; i < kRounds + 1; ++i) {
        texts.push_back(MessageText(chars, i));
        Message* m = MessageGet(0);
        m->SetSubject(("Bench " + std::to_string(i)).c_str());
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId(("<bench" + std::to_string(i) + "@example.com>").c_str());
        m->SetHeaderOnly(false);
        m->AppendString(texts.back().c_str());
        m->EndWrite();
        if (base == nullptr || !base->AddMessage(m, false)) {
            std::fprintf(stderr, "message not stored\n");
            return 1;
        }
        records.push_back(m->GetRecord());
        MessageRelease(m);
    }

    CMsgRView pane;
    pane.resize(900, 400);
    pane.show();
    QApplication::processEvents();
    pane.ShowStoredMessage(group, records[kRounds], nullptr);  // warms fonts and layout code
    pane.viewport()->repaint();
    size_t spans = 0;
    std::vector<double> shows;
    for (int i = 0; i < kRounds; ++i) {
        const double start = Now();
        pane.ShowStoredMessage(group, records[static_cast<size_t>(i)], nullptr);
        pane.viewport()->repaint();
        shows.push_back(Now() - start);
        spans = CollectSpans(pane.Attributes(), pane.ShownText().size()).size();
    }
    std::vector<double> bare;
    QTextEdit plain;
    plain.resize(900, 400);
    plain.show();
    QApplication::processEvents();
    for (int i = 0; i < kRounds; ++i) {
        const QString text = QString::fromUtf8(texts[static_cast<size_t>(i)].c_str());
        const double start = Now();
        plain.setPlainText(text);
        plain.viewport()->repaint();
        bare.push_back(Now() - start);
    }
    std::printf("reader_show: %zu characters, %zu spans, %u cores\n", pane.ShownText().size(), spans,
                std::thread::hardware_concurrency());
    std::printf("  pane   median %.1f ms, best %.1f ms (aim < 50 ms)\n", Median(shows) * 1e3,
                *std::min_element(shows.begin(), shows.end()) * 1e3);
    std::printf("  bare setPlainText median %.1f ms (%.1fx)\n", Median(bare) * 1e3, Median(shows) / Median(bare));
    std::error_code error;
    std::filesystem::remove_all(home, error);
    return 0;
}
