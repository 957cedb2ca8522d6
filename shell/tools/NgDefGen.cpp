// Writes the default newsgroup list "ng.def" shipped with the program: the
// header and one record per name, in byte order like the table's chain, each
// flagged as in the default list and carried by no server until the user
// applies the list to one. Made at build time with the table's own record
// writer, so the shipped file always matches what the table reads.
//   ng_def_gen OUTPUT
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "newsgroups/NgTable.h"

namespace {

const char* const kDefaultNewsgroups[] = {
    "alt.binaries.misc",
    "alt.binaries.pictures",
    "alt.binaries.sounds.misc",
    "alt.test",
    "comp.lang.c",
    "comp.lang.c++",
    "comp.os.linux.misc",
    "misc.test",
    "news.announce.newusers",
    "news.answers",
    "rec.arts.books",
    "rec.music.misc",
    "sci.math",
    "sci.physics",
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::vector<std::string> names(std::begin(kDefaultNewsgroups), std::end(kDefaultNewsgroups));
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    std::vector<unsigned char> bytes(kNgRecordSize * (names.size() + 1));
    NgPackHeader(bytes.data());
    for (size_t i = 0; i < names.size(); ++i) {
        NgRecordFields fields;
        std::snprintf(fields.name, sizeof fields.name, "%s", names[i].c_str());
        fields.servers = 0;
        fields.flags = kNgDefaultList;
        NgPackRecord(fields, bytes.data() + kNgRecordSize * (i + 1));
    }
    const std::string temporary = std::string(argv[1]) + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
