#pragma once
// Articles of a uuencoded file in pieces, as the list's combining and
// opening tests store them for the parts of a multipart post.
#include <cstddef>
#include <string>
#include <vector>

namespace view_test {

// Bytes uuencoded as lines of 45 bytes (CR LF ends), without begin and end lines.
inline std::string UuLines(const std::string& bytes)
{
    auto put = [](int value) { return static_cast<char>(value == 0 ? '`' : value + 32); };
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 45) {
        const std::string line = bytes.substr(at, 45);
        text += put(static_cast<int>(line.size()));
        for (size_t i = 0; i < line.size(); i += 3) {
            unsigned char c[3] = {};
            for (size_t k = 0; k < 3 && i + k < line.size(); ++k)
                c[k] = static_cast<unsigned char>(line[i + k]);
            text += put(c[0] >> 2);
            text += put(((c[0] & 3) << 4) | (c[1] >> 4));
            text += put(((c[1] & 15) << 2) | (c[2] >> 6));
            text += put(c[2] & 63);
        }
        text += "\r\n";
    }
    return text;
}

// Articles holding the pieces of a uuencoded file "name": the first opens it, the last ends it.
inline std::vector<std::string> UuPieces(const std::string& name, const std::vector<std::string>& data)
{
    std::vector<std::string> pieces;
    for (size_t i = 0; i < data.size(); ++i) {
        // A stored body is the article: its header block comes first.
        std::string body = "Subject: " + name + "\r\n\r\n";
        if (i == 0)
            body += "begin 644 " + name + "\r\n";
        body += UuLines(data[i]);
        if (i + 1 == data.size())
            body += "`\r\nend\r\n";
        pieces.push_back(body);
    }
    return pieces;
}

// 90 bytes of piece n: two whole lines.
inline std::string PieceData(int n)
{
    std::string data;
    for (int i = 0; i < 90; ++i)
        data += static_cast<char>('A' + (n * 7 + i) % 26);
    return data;
}

}  // namespace view_test
