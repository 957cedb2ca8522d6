#pragma once
// Part chains built from whole articles: mpack's message/partial parts of a file,
// or the parts kept in an mbox file, linked to a head the way the combine thread
// links downloaded parts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/Message.h"

namespace partchain {

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines ended by CR LF, as a news server hands an article over.
inline std::string ToCrlf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// The messages of an mbox text: each begins after a line "From ...".
inline std::vector<std::string> SplitMbox(const std::string& text)
{
    std::vector<std::string> messages;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 5, "From ") != 0) {
            ADD_FAILURE() << "no \"From \" line at byte " << at;
            break;
        }
        const size_t start = text.find('\n', at);
        if (start == std::string::npos)
            break;
        size_t next = text.find("\nFrom ", start);
        const size_t end = next == std::string::npos ? text.size() : next + 1;
        messages.push_back(text.substr(start + 1, end - start - 1));
        at = end;
    }
    return messages;
}

// mpack's message/partial parts of folder/name, at most maxSize bytes each
// (mpack -m), in part order. The parts go beside the input as name.01, ...
inline std::vector<std::string> MpackParts(const std::string& folder, const std::string& name, int maxSize)
{
    const std::string prefix = folder + "/" + name + ".part";
    const std::string command = "cd '" + folder + "' && mpack -s '" + name + "' -m " + std::to_string(maxSize) +
                                " -o '" + prefix + "' '" + name + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::vector<std::string> parts;
    for (int i = 1; i < 100; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%02d", i);
        std::ifstream probe(prefix + suffix, std::ios::binary);
        if (!probe)
            break;
        parts.push_back(ReadFileBytes(prefix + suffix));
    }
    return parts;
}

// The value of the article's "Subject:" header line, empty when it has none.
inline std::string SubjectOf(const std::string& article)
{
    size_t at = 0;
    while (at < article.size() && article[at] != '\r' && article[at] != '\n') {
        size_t end = article.find('\n', at);
        if (end == std::string::npos)
            end = article.size();
        if (article.compare(at, 9, "Subject: ") == 0) {
            std::string value = article.substr(at + 9, end - at - 9);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                value.pop_back();
            return value;
        }
        at = end + 1;
    }
    return {};
}

// A head of the group with every article linked as a part (CR LF ended, its
// Subject taken from its header), the chain ended. The caller releases the head.
inline Message* ChainOf(const std::vector<std::string>& articles, int group = 1)
{
    Message* head = MessageGet(group);
    for (size_t i = 0; i < articles.size(); ++i) {
        Message* part = MessageGet(group);
        const std::string text = ToCrlf(articles[i]);
        part->SetSubject(SubjectOf(text).c_str());
        part->Append(text.data(), static_cast<int64_t>(text.size()));
        part->EndWrite();
        head->LinkMulti(part, static_cast<int>(i + 1));
    }
    head->EndChain();
    return head;
}

}  // namespace partchain
