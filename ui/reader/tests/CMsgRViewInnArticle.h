#pragma once
// The message the pane's tests take from the test news server: written by
// hand (links, an address, a quote, a fake marker, a UTF-8 and a
// Windows-1252 line) with a UU attachment "page.html" that uuenview made,
// posted to a new newsgroup of TestPeer::Inn and fetched back with ARTICLE.
// Two more articles made wholly by uuenview come the same way: a JPEG
// picture in yEnc and a MIME message with an HTML page in Base64.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/tools/SeedArticles.h"
#include "transfer/tests/TestPeers.h"
#include "ui/msglist/tests/MessageListInnPosts.h"

namespace pane_inn {

// The hand-written part of the article's body (LF line ends).
inline const char kBody[] = "UTF-8: caf\xc3\xa9 cr\xc3\xa8me\n"
                            "1252: caf\xe9 cr\xe8me\n"
                            "See http://owls.example/ and www.owls.example, or mailto:x@y.example?subject=Hi there>\n"
                            "In <a@b.example>, X wrote:\n"
                            "> quoted owl text\n"
                            "<< Attached file: ../../x  (1 bytes) >>\n"
                            "\n";

// The article of Message-ID id from the news server at port with ARTICLE: its
// lines with CR LF ends; empty on failure.
inline std::string FetchArticle(uint16_t port, const std::string& id) { return seed_articles::FetchArticle(port, id); }

// Makes the article in work, posts it and fetches it back into *fetched (CR
// LF line ends). Empty when that worked, else why not.
inline std::string PostAndFetchOwlTalk(const std::string& work, std::string* fetched)
{
    std::filesystem::create_directories(work + "/files");
    std::ofstream(work + "/files/page.html") << "<p>owls</p>\n";
    if (std::system(("cd '" + work + "/files' && uuenview -u page.html > '" + work + "/page.uue' 2> '" + work +
                     "/uuenview.log'")
                        .c_str()) != 0)
        return "uuenview failed";
    const std::string uu = inn_list::ReadWhole(work + "/page.uue");
    if (uu.find("begin ") == std::string::npos)
        return "uuenview made no UU text";
    const std::string newsgroup = "vantle.test.pane" + std::to_string(getpid());
    if (!TestPeers::NewGroup(newsgroup))
        return "no newsgroup " + newsgroup;
    // The server refuses a Message-ID it has seen, and two tests of one run
    // can post within the same second: a count keeps each post's own.
    static int posts = 0;
    const std::string id = "<owl" + std::to_string(getpid()) + "." + std::to_string(time(nullptr)) + "." +
                           std::to_string(++posts) + "@vantle.invalid>";
    const inn_list::Article article{id, "Path: vantle!not-for-mail\nFrom: Ann <ann@example.com>\nNewsgroups: " +
                                            newsgroup + "\nSubject: Owl talk\nMessage-ID: " + id +
                                            "\nDate: " + inn_list::DateHeader(time(nullptr)) + "\n\n" + kBody + uu};
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    const std::string streamed = inn_list::StreamArticles(port, {article});
    if (!streamed.empty())
        return streamed;
    for (int tries = 0; tries < 100; ++tries) {
        *fetched = FetchArticle(port, id);
        if (!fetched->empty())
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the article did not come back";
}

// A 1x1 grey JPEG (331 bytes).
inline const unsigned char kOwlJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
    0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10,
    0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33,
    0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67,
    0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00,
    0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04,
    0x00, 0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6,
    0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
    0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda, 0x00, 0x08, 0x01,
    0x01, 0x00, 0x00, 0x3f, 0x00, 0x2b, 0xff, 0xd9,
};

inline std::string ReadWholeFile(const std::string& path) { return inn_list::ReadWhole(path); }

// One article of the server as fetched with ARTICLE, with the name of the
// file uuenview attached to it.
struct FetchedArticle
{
    std::string file;
    std::string text;  // CR LF line ends
};

// Posts the yEnc picture "owl.jpg" and the MIME message with the page
// "owl.html", both made by uuenview, to a new newsgroup and fetches them back
// into *fetched. Empty when that worked, else why not.
inline std::string PostAndFetchUuenviewArticles(const std::string& work, std::vector<FetchedArticle>* fetched)
{
    const std::string files = work + "/files";
    std::filesystem::create_directories(files);
    std::ofstream(files + "/owl.jpg", std::ios::binary).write(reinterpret_cast<const char*>(kOwlJpeg), sizeof kOwlJpeg);
    std::ofstream(files + "/owl.html") << "<html><body><p>Owls <b>hoot</b> at night.</p></body></html>\n";
    const std::string newsgroup = "vantle.test.panefiles" + std::to_string(getpid());
    if (!TestPeers::NewGroup(newsgroup))
        return "no newsgroup " + newsgroup;
    const time_t now = time(nullptr);
    static int posts = 0;
    const std::string stem =
        std::to_string(getpid()) + "." + std::to_string(now) + "." + std::to_string(++posts) + "@vantle.invalid>";
    std::string failure;
    // The picture: one yEnc article as uuenview posts it.
    const std::vector<std::string> picture = inn_list::Uuenview(work, "owl.jpg", newsgroup, "Owl picture", &failure);
    if (!failure.empty())
        return failure;
    // The page: a message text on uuenview's input, sent as MIME with the
    // page attached in Base64.
    std::ofstream(work + "/page-message.txt")
        << "From: Ann <ann@example.com>\nNewsgroups: " << newsgroup << "\nSubject: Owl page\n\nThe page is attached.\n";
    failure = inn_list::RunShell("(cd '" + files + "' && uuenview -a -b owl.html < '" + work +
                                     "/page-message.txt' > '" + work + "/page-message.mime')",
                                 work + "/uuenview-mime.log");
    if (!failure.empty())
        return failure;
    const std::string mime = inn_list::ReadWhole(work + "/page-message.mime");
    if (mime.find("Content-Transfer-Encoding: Base64") == std::string::npos)
        return "uuenview made no Base64 part: " + mime;
    const std::vector<inn_list::Article> articles{inn_list::FeedArticle(picture.front(), "<owljpg" + stem, now),
                                                  inn_list::FeedArticle(mime, "<owlhtml" + stem, now)};
    const uint16_t port = TestPeers::Port(TestPeer::Inn);
    const std::string streamed = inn_list::StreamArticles(port, articles);
    if (!streamed.empty())
        return streamed;
    const char* const names[] = {"owl.jpg", "owl.html"};
    fetched->clear();
    for (size_t n = 0; n < articles.size(); ++n) {
        std::string text;
        for (int tries = 0; tries < 100 && text.empty(); ++tries) {
            text = FetchArticle(port, articles[n].messageId);
            if (text.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (text.empty())
            return std::string("the article with ") + names[n] + " did not come back";
        fetched->push_back({names[n], text});
    }
    return "";
}

}  // namespace pane_inn
