/*
 * Tests the rules that read, classify, shorten and clean file names, mostly with tables of a name
 * and its expected result. The central path goes from a name to its file-set extension, from there
 * to the kind of set, and back to the base name that the members of one set share. Further tests
 * cover volume numbers of RAR, PAR, split and transport-stream files, and the cleaning of names
 * that come from outside. The last test feeds the same functions with names produced by the real
 * par2 tool.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/CharClass.h"
#include "core/ConfigAccessors.h"
#include "core/FileNames.h"
#include "core/tests/OutsideTools.h"

namespace {

// Runs one of the two extension functions on a buffer of the given size. The buffer is filled with
// '#' first, so a result that was not written or not terminated does not pass for an empty text.
std::string Extension(const char* name, bool normalise, bool fileSet, int size = kFileNameSize)
{
    std::vector<char> buffer(static_cast<size_t>(size), '#');
    if (fileSet)
        FileSetExtension(name, buffer.data(), size, normalise);
    else
        GetFileExtension(name, buffer.data(), size, normalise);
    return buffer.data();
}

// Runs a function that edits its text in place on a terminated copy and returns the result. The
// room parameter adds spare bytes for edits that lengthen the text.
template <typename F>
std::string InPlace(const std::string& text, F change, size_t room = 0)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.resize(text.size() + 1 + room, 0);
    change(buffer.data());
    return buffer.data();
}

// A name fit to join to a folder: one component, visible, no control characters.
void ExpectSafeName(const std::string& name)
{
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_LE(name.size(), static_cast<size_t>(kMaxSafeNameBytes)) << name;
    // An empty name is accepted, since that is what a refused name is turned into.
    if (!name.empty()) {
        EXPECT_NE(name[0], '.') << name;
    }
    // Read as unsigned, because with a signed char the bytes of a UTF-8 sequence would be negative
    // and count as control characters.
    for (unsigned char c : name) {
        EXPECT_FALSE(c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) << name;
    }
}

}  // namespace

TEST(CharClass, TableMatchesTheClassDefinitions)
{
    for (int i = 0; i < 256; ++i) {
        const bool digit = i >= '0' && i <= '9';
        const bool lower = i >= 'a' && i <= 'z';
        const bool upper = i >= 'A' && i <= 'Z';
        // strchr also finds the terminator of its string, so byte 0 must be excluded by hand here
        // and in the two lines below.
        const bool name = digit || lower || upper || (i != 0 && std::strchr("!\"#$&-_~", i));
        const bool open = i != 0 && std::strchr("([{", i);
        const bool close = i != 0 && std::strchr(")]}", i);
        const bool hex = digit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F');
        const int expected = (digit ? kCcDigit : 0) | (lower || upper ? kCcLetter : 0) | (lower ? kCcLower : 0) |
                             (upper ? kCcUpper : 0) | (name ? kCcName : 0) | (open ? kCcOpen : 0) |
                             (close ? kCcClose : 0) | (hex ? kCcHex : 0);
        EXPECT_EQ(kCharClass[i], expected) << "byte " << i;
        // Just the ASCII letters are folded: 'a' (97) becomes 65, while bytes from 128 up stay as
        // they are and UTF-8 text is not damaged.
        EXPECT_EQ(kFoldUpper[i], lower ? i - 32 : i) << "byte " << i;
        EXPECT_EQ(kFoldLower[i], upper ? i + 32 : i) << "byte " << i;
    }
}

TEST(FileNames, KnownExtensionTableKeepsOrderAndDuplicates)
{
    EXPECT_EQ(kKnownExtensions.front(), "jpg");
    EXPECT_EQ(kKnownExtensions[9], "par2");
    EXPECT_EQ(kKnownExtensions.back(), "epub");
    int bins = 0;
    int mp2s = 0;
    for (std::string_view ext : kKnownExtensions) {
        // Adds 1 for each match. The repeated entries are part of the table, and removing one
        // would shift the positions of those behind it.
        bins += ext == "bin";
        mp2s += ext == "mp2";
    }
    EXPECT_EQ(bins, 2);
    EXPECT_EQ(mp2s, 2);
    static_assert(kKnownExtensions[82].size() == 7, "torrent");
    EXPECT_TRUE(IsKnownExtension("TORRENT"));
    EXPECT_FALSE(IsKnownExtension("docx"));
}

TEST(FileNames, GetFileExtension)
{
    // A numeric ending is skipped if an extension stands before it: "movie.avi.001" gives "avi",
    // but "film.001" has nothing else to offer and gives "001". Dots in the folder part do not
    // count. Normalising maps variants to one form, "JPG" to "jpeg" and "r07" to "rar".
    struct Case
    {
        const char* name;
        bool normalise;
        const char* expected;
    } cases[] = {
        {"movie.avi.001", false, "avi"},
        {"film.001", false, "001"},
        {"x. \tavi", false, "avi"},
        {"name.rar  \r\n", false, "rar"},
        {"noext", false, ""},
        {"dir.d/file", false, ""},
        {"C:\\dl.d\\file", false, ""},
        {"C:\\dl.d\\file.MP4", false, "MP4"},
        {"pic.JPG", true, "jpeg"},
        {"movie.r07", true, "rar"},
        {"movie.avi.001 ", false, "avi"},
        {"a.b.", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extension(c.name, c.normalise, false), c.expected) << c.name;
    // The size includes the terminator, so 4 bytes hold "abc" and 1 byte holds an empty text.
    EXPECT_EQ(Extension("x.abcdef", false, false, 4), "abc");
    EXPECT_EQ(Extension("x.abcdef", false, false, 1), "");
}

TEST(FileNames, FileSetExtension)
{
    // Unlike GetFileExtension, this keeps the part or volume marker in front of the extension. The
    // marker needs a dot before it and must stand directly before the rest: "part1.rar" gives
    // "rar", and in "movie.part01.rar.vol000+64.par2" the ".rar" between them separates the part
    // from the volume, leaving "vol000+64.par2".
    struct Case
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"movie.part01.rar", "part01.rar"},
        {"movie.r07", "r07"},
        {"movie.avi.001", "avi"},
        {"part1.rar", "rar"},
        {"x.part02.vol03+04.par2", "part02.vol03+04.par2"},
        {"movie.extra.par2", "par2"},
        {"x.vol00+01.par2", "vol00+01.par2"},
        {"Movie.PART1.RAR", "PART1.RAR"},
        {"movie.part01.p03", "part01.p03"},
        {"movie.part5.rev", "part5.rev"},
        {"movie.part.rar", "part.rar"},
        {"movie.part_1.rar", "rar"},
        {"x.p01", "p01"},
        {"/home/u/dl.d/movie.part02.rar", "part02.rar"},
        {"movie.part01.rar.vol000+64.par2", "vol000+64.par2"},
        {"movie.part03.par2", "part03.par2"},
        {"movie.part03.vol00+01.par2", "part03.vol00+01.par2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extension(c.name, false, true), c.expected) << c.name;
    // Normalising reduces a PAR volume to "par", but a part name is kept whole because it tells
    // the sets apart.
    EXPECT_EQ(Extension("x.vol00+01.par2", true, true), "par");
    EXPECT_EQ(Extension("movie.part01.rar", true, true), "part01.rar");
}

TEST(FileNames, FileSetKind)
{
    // Volumes of one set share a kind: "r05" and "rar" give "rar", "p01" and "vol00+01.par2" give
    // "par". Names outside the schemes, such as "q00", stay unchanged, and so do part names.
    struct Case
    {
        const char* extension;
        const char* kind;
    } cases[] = {
        {"r05", "rar"},  {"vol00+01.par2", "par"}, {"p01", "par"},  {"part01.rar", "part01.rar"},
        {"JPG", "jpeg"}, {"mp3yenc", "mp3"},       {"doc", "doc"},  {"rar", "rar"},
        {"par2", "par"}, {"rev", "rev"},           {"htm", "html"}, {"mpegv", "mpeg"},
        {"TIF", "tiff"}, {"jp", "jpeg"},           {"q00", "q00"},  {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FileSetKind(c.extension), c.kind) << c.extension;
        // In place, in a buffer just long enough for the longest kind.
        char buffer[16];
        std::strcpy(buffer, c.extension);
        // Source and destination are the same buffer here, so the function must finish reading the
        // extension before it overwrites it.
        EXPECT_STREQ(FileSetKind(buffer, buffer, sizeof buffer), c.kind) << c.extension;
    }
    // "jp" becomes "jpeg" only as far as the buffer allows.
    char tight[3] = "jp";
    // "jpeg" needs five bytes with its terminator. Three bytes leave room for two characters,
    // which is the "jp" already there.
    EXPECT_STREQ(FileSetKind(tight, tight, sizeof tight), "jp");
}

// Covers both forms: one edits the name itself, the other writes to a separate buffer and leaves
// the name alone.
TEST(FileNames, StripFileSetExtension)
{
    struct Case
    {
        const char* name;
        const char* stripped;
    } cases[] = {
        {"movie.part01.rar", "movie"}, {"x.vol00+01.par2", "x"},        {"movie.avi.001", "movie"}, {"noext", "noext"},
        {"movie.r07", "movie"},        {"x.part02.vol03+04.par2", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InPlace(c.name, [](char* s) { StripFileSetExtension(s); }), c.stripped) << c.name;
        char out[8];
        StripFileSetExtension(c.name, out, sizeof out);
        EXPECT_EQ(std::string(out), std::string(c.stripped).substr(0, 7)) << c.name;
    }
    // Every member of one set strips to the same base.
    for (const char* member :
         {"film.part1.rar", "film.part2.rar", "film.part10.rar", "film.part1.par2", "film.part1.vol0+1.par2",
          "film.rar", "film.r00", "film.s12", "film.par2", "film.vol03+04.par2", "film.p01", "film.par"})
        EXPECT_EQ(InPlace(member, [](char* s) { StripFileSetExtension(s); }), "film") << member;
}

TEST(FileNames, KnownExtensions)
{
    // Being in the table is not enough for a cut: "song.MP3" loses its extension but "a.mp3" keeps
    // it, and "movie.torrent" stays whole although "torrent" is a known extension. In "ab.x.7z"
    // just the last extension goes.
    struct Case
    {
        const char* name;
        const char* cut;
    } cases[] = {
        {"song.MP3", "song"}, {"notes.docx", "notes.docx"}, {"a.mp3", "a.mp3"}, {"movie.torrent", "movie.torrent"},
        {"ab.x.7z", "ab.x"},  {"clip.ts", "clip"},          {"file.", "file."}, {"a.b.c.d.e", "a.b.c.d.e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InPlace(c.name, [](char* s) { CutKnownExtension(s); }), c.cut) << c.name;
        char out[kFileNameSize];
        EXPECT_STREQ(CutKnownExtension(c.name, out, sizeof out), c.cut) << c.name;
    }

    const char text[] = "name.avi.MPEG";
    const char* end = text + std::strlen(text);
    // The result points at the dot, not at the first letter: the dots of "name.avi.MPEG" are at
    // offsets 4 and 8. Moving the end to offset 8 makes ".avi" the last extension.
    EXPECT_EQ(FindKnownExtension(text, end), text + 8);
    EXPECT_EQ(FindKnownExtension(text, text + 8), text + 4);
    EXPECT_EQ(FindKnownExtension(text + 5, text + 8), nullptr);  // the dot lies before start
    const char mp[] = "x.mp2";                                   // listed twice: first match wins
    EXPECT_EQ(FindKnownExtension(mp, mp + 5), mp + 1);
    const char none[] = "x.abc";
    EXPECT_EQ(FindKnownExtension(none, none + 5), nullptr);
}

TEST(FileNames, JpegNames)
{
    SetUseBuiltInPictureViewer(true);
    for (const char* name : {"a.jpg", "a.JPEG", "a. jp ", "a.jpe", "x.y.Jpg"})
        EXPECT_TRUE(IsJpegName(name)) << name;
    for (const char* name : {"a.gif", "jpg", "a.jpgx", "a.png.txt"})
        EXPECT_FALSE(IsJpegName(name)) << name;
    // With the built-in viewer off no name counts as a JPEG, so the answer depends on a setting
    // shared by the program. It is turned on again below.
    SetUseBuiltInPictureViewer(false);
    EXPECT_FALSE(IsJpegName("a.jpg"));
    SetUseBuiltInPictureViewer(true);

    // The whole name is put in upper case, and the extension is lengthened only if the buffer can
    // hold it. "a.jp" takes 5 bytes and "A.JPEG" needs 7: with 2 spare bytes it is changed, with 1
    // it stays "A.JP".
    struct Case
    {
        const char* name;
        size_t room;
        const char* normalised;
    } cases[] = {
        {"pic.jpe", 1, "PIC.JPEG"}, {"pic.jpg", 1, "PIC.JPEG"}, {"a.jp", 2, "A.JPEG"},
        {"a.jp", 1, "A.JP"},        {"x.gif", 0, "X.GIF"},      {"b.jpeg", 0, "B.JPEG"},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(c.name, c.name + std::strlen(c.name) + 1);
        buffer.resize(buffer.size() + c.room, 0);
        // The full size of the buffer is passed, spare bytes included, because that is what limits
        // the lengthening.
        NormaliseJpegExtension(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_STREQ(buffer.data(), c.normalised) << c.name;
    }
}

TEST(FileNames, DropDoubledExtension)
{
    // The last two extensions are compared without regard to case, after blanks and line ends
    // around the name are removed. Two empty extensions, as in "a..", do not count as doubled.
    struct Case
    {
        const char* name;
        const char* result;
    } cases[] = {
        {"a.jpg.jpg", "a.jpg"}, {" a.jpg.JPG\r\n", "a.jpg"}, {"a.jpg", "a.jpg"}, {"a.b.c", "a.b.c"}, {"..", ".."},
        {"a..", "a.."},         {"\tx.avi ", "x.avi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InPlace(c.name, [](char* s) { DropDoubledExtension(s); }), c.result) << c.name;
}

TEST(FileNames, CleanFileNameRules)
{
    // Text up to a backslash or a colon is dropped, and a slash becomes a dash: "/etc/passwd"
    // turns into "-etc-passwd" and then loses its leading dash. In "a/../../b" the dots remain but
    // no longer name a folder. The result is false when a dot name such as "x:.." leaves nothing
    // usable, while an empty input is accepted as it is.
    struct Case
    {
        const char* text;
        const char* clean;
        bool result;
    } cases[] = {
        {"C:\\Windows\\evil.exe", "evil.exe", true},
        {"--name.txt", "name.txt", true},
        {"a\"b%c*d<e>f?g|h", "abcdefg-h", true},
        {"  lots   of   blanks  ", "lots of blanks", true},
        {"news:alt.binaries", "alt.binaries", true},
        {"", "", true},
        // Names from outside input that must not leave their folder or hide.
        {"..", "", false},
        {".", "", false},
        {" . ", "", false},
        {"x:..", "", false},
        {"a/../../b", "a-..-..-b", true},
        {"..\\x", "x", true},
        {".profile", "_profile", true},
        {"...", "_..", true},
        {"bad\x01na\x1fme\x7f.txt", "badname.txt", true},
        {"tab\there", "tabhere", true},
        {"/etc/passwd", "etc-passwd", true},
        {" - -rf", "rf", true},
        {"http://site.com/file.zip", "site.com-file.zip", true},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The buffer has no spare byte, so cleaning must never make a name longer than it was.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back(0);
        EXPECT_EQ(CleanFileName(buffer.data()), c.result) << c.text;
        EXPECT_STREQ(buffer.data(), c.clean) << c.text;
        // Applies to refused names too, which must have been emptied and not left as they came.
        ExpectSafeName(buffer.data());
    }
}

TEST(FileNames, CleanFileNameShortensLongNamesKeepingTheSetSuffix)
{
    // 300 bytes ending in ".part01.rar": shortened to 255 and still a member of its set.
    std::string name = std::string(289, 'a') + ".part01.rar";
    // 289 letters plus the 11 characters of ".part01.rar".
    ASSERT_EQ(name.size(), 300u);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    EXPECT_TRUE(CleanFileName(buffer.data()));
    std::string clean = buffer.data();
    EXPECT_EQ(clean.size(), 255u);
    // The cut comes out of the base name, leaving 244 letters before the suffix. Cutting at the
    // end would lose the suffix and with it the name's place in its set.
    EXPECT_EQ(clean.substr(clean.size() - 11), ".part01.rar");
    ExpectSafeName(clean);
    char ext[kFileNameSize];
    EXPECT_STREQ(FileSetExtension(clean.c_str(), ext, sizeof ext, false), "part01.rar");

    // 400 characters or more: still cleaned, but reported.
    std::string huge = "../" + std::string(600, 'b') + "\x01.jpg";
    std::vector<char> hugeBuffer(huge.begin(), huge.end());
    hugeBuffer.push_back(0);
    // The false result reports the excessive length; the buffer still receives a usable name, as
    // the checks below show.
    EXPECT_FALSE(CleanFileName(hugeBuffer.data()));
    clean = hugeBuffer.data();
    EXPECT_EQ(clean.size(), 255u);
    EXPECT_EQ(clean.substr(0, 4), "_.-b");  // "../" with its leading '.' made visible
    EXPECT_EQ(clean.substr(clean.size() - 4), ".jpg");
    ExpectSafeName(clean);

    // A cut never splits a UTF-8 sequence of the name.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xC3\xA9";
    accents += ".rar";
    // 150 two-byte letters and ".rar" make 304 bytes. The limit leaves 251 bytes for the letters,
    // an odd number, so a whole letter has to go and the name may end up shorter than 255.
    std::vector<char> utf(accents.begin(), accents.end());
    utf.push_back(0);
    CleanFileName(utf.data());
    clean = utf.data();
    ASSERT_LE(clean.size(), 255u);
    EXPECT_EQ(clean.substr(clean.size() - 4), ".rar");
    // Each letter takes two bytes, so an odd count would mean that half a letter was left.
    EXPECT_EQ((clean.size() - 4) % 2, 0u);

    // Without a plausible extension the name is simply cut.
    std::string plain(300, 'z');
    std::vector<char> plainBuffer(plain.begin(), plain.end());
    plainBuffer.push_back(0);
    EXPECT_TRUE(CleanFileName(plainBuffer.data()));
    EXPECT_EQ(std::strlen(plainBuffer.data()), 255u);
}

TEST(FileNames, RarSets)
{
    // The old style is a letter from r to z with exactly two digits, which rules out "q00", "r0"
    // and "r000".
    for (const char* ext : {"rar", "RAR", "part01.rar", "Part1.Rar", "r00", "s12", "z99", "part.rar"})
        EXPECT_TRUE(IsRarExtension(ext)) << ext;
    for (const char* ext : {"q00", "r0", "r000", "rar2", "part01.rev", "r0a", "", "part01"})
        EXPECT_FALSE(IsRarExtension(ext)) << ext;

    // Here a digit must follow "part" directly, so "part1_2.rar" passes and "part_1.rar" does not.
    // The ending may belong to a RAR or PAR set, but "rev" is not accepted.
    for (const char* ext : {"part01.rar", "part1.par2", "part1_2.rar", "part1 .p01", "PART7.RAR"})
        EXPECT_TRUE(IsRarPartName(ext)) << ext;
    for (const char* ext : {"part.rar", "part_1.rar", "part01.rev", "part01", "rar", "partx.rar"})
        EXPECT_FALSE(IsRarPartName(ext)) << ext;

    // In the old style "rar" is volume 0 and the others count on from 1, with a hundred per
    // letter: "s00" is 100 + 0 + 1 = 101 and "z99" is 800 + 99 + 1 = 900. Part names give their
    // own number. A number too large to hold gives -1 instead of a wrapped value.
    struct Number
    {
        const char* ext;
        int number;
    } numbers[] = {
        {"rar", 0},  {"r00", 1},  {"r99", 100}, {"s00", 101},         {"z99", 900},           {"part01", 1},
        {"q00", -1}, {".r05", 6}, {"part", 0},  {"part7", 7},         {"PART07", 7},          {"part12.rar", 12},
        {"x", -1},   {"", -1},    {"t5", 206},  {"r99999999999", -1}, {"part9999999999", -1},
    };
    for (const Number& n : numbers)
        EXPECT_EQ(RarVolumeNumber(n.ext), n.number) << n.ext;

    // The reverse of RarVolumeNumber. The old style returns a leading dot and ends at 900, with an
    // empty text beyond. Part names have no dot and are padded to at least two digits.
    struct Volume
    {
        int n;
        bool partStyle;
        const char* ext;
    } volumes[] = {
        {101, false, ".s00"}, {901, false, ""},    {12, true, "part12"}, {3, true, "part03"},
        {0, false, ".rar"},   {1, false, ".r00"},  {900, false, ".z99"}, {-1, false, ""},
        {-1, true, ""},       {0, true, "part00"}, {100, false, ".r99"}, {1234, true, "part1234"},
    };
    for (const Volume& v : volumes) {
        char out[16];
        EXPECT_STREQ(RarVolumeExtension(v.n, v.partStyle, out, sizeof out), v.ext) << v.n;
    }
    // A number turned into an extension and read back must stay the same. The old style stops at
    // 900, its last volume; its leading dot is skipped on reading.
    for (int n = 0; n <= 1000; ++n) {
        char out[16];
        if (n <= 900) {
            EXPECT_EQ(RarVolumeNumber(RarVolumeExtension(n, false, out, sizeof out)), n);
        }
        EXPECT_EQ(RarVolumeNumber(RarVolumeExtension(n, true, out, sizeof out)), n);
    }
}

TEST(FileNames, ParSets)
{
    // The second result allows "rev" files as well. The numbered form needs exactly two digits,
    // and "vol00+01" is recognised with ".par2" but not with ".par".
    struct Case
    {
        const char* ext;
        bool plain;
        bool withRev;
    } cases[] = {
        {"par", true, true},
        {"PAR2", true, true},
        {"p01", true, true},
        {"p1", false, false},
        {"p001", false, false},
        {"rev", false, true},
        {"vol00+01.par2", true, true},
        {"vol00+01.par", false, false},
        {"volume.par2", false, false},
        {"part01.par2", true, true},
        {"part1.p07", true, true},
        {"part.par", true, true},
        {"part01.rev", false, true},
        {"part01.rar", false, false},
        {"parts.par2", false, false},
        {"rar", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsParFileName(c.ext, false), c.plain) << c.ext;
        EXPECT_EQ(IsParFileName(c.ext, true), c.withRev) << c.ext;
    }

    // "par" is member 0 and "p00" member 1, so "P07" is 8, whereas a "rev" file gives its part
    // number unchanged. The value -1 stands for no member number, and also for a number too large
    // to hold.
    struct Member
    {
        const char* name;
        int number;
    } members[] = {
        {"x.par", 0},          {"x.p00", 1},           {"x.P07", 8},   {"x.part05.rev", 5},     {"x.part_3.rev", 3},
        {"x.PART12 .REV", 12}, {"x.rar", -1},          {"x.par2", -1}, {"x.vol00+01.par2", -1}, {"noext", -1},
        {"x.part.rev", -1},    {"x.p99999999999", -1},
    };
    for (const Member& m : members)
        EXPECT_EQ(FileSetMemberNumber(m.name), m.number) << m.name;
}

TEST(FileNames, SplitAndTransportStreamNames)
{
    // A number alone does not make a split file: another extension must stand before it, so
    // "film.001" is refused and "film.avi.001" accepted.
    for (const char* name : {"film.avi.001", "film.avi.002 ", "a.b.1"})
        EXPECT_TRUE(IsSplitFileName(name)) << name;
    for (const char* name : {"film.001", "film.avi", "film.avi.", "001", ""})
        EXPECT_FALSE(IsSplitFileName(name)) << name;

    // Value and cut can differ: "x.99999999999" has no usable value and gives -1, yet its ending
    // is all digits and is still removed. "12" has no dot, so it has no extension to cut.
    struct Numeric
    {
        const char* name;
        int value;
        const char* cut;
    } numerics[] = {
        {"movie.avi.012 ", 12, "movie.avi"},
        {"movie.avi", -1, "movie.avi"},
        {"x.0", 0, "x"},
        {"12", -1, "12"},
        {".5", 5, ""},
        {"x.99999999999", -1, "x"},
    };
    for (const Numeric& n : numerics) {
        EXPECT_EQ(NumericExtensionValue(n.name), n.value) << n.name;
        EXPECT_EQ(InPlace(n.name, [](char* s) { CutNumericExtension(s); }), n.cut) << n.name;
    }

    for (const char* name : {"clip.ts", "clip.TS", "a.b.ts "})
        EXPECT_TRUE(IsTsFileName(name)) << name;
    // A bare ".ts" is refused because no name stands before the dot.
    for (const char* name : {".ts", "clip.tsv", "clip.avi", "clipts"})
        EXPECT_FALSE(IsTsFileName(name)) << name;
    // Tests the piece from the section number on: digits first, then ".ts". What follows is not
    // looked at, so "12.tsx" passes.
    for (const char* text : {"003.ts", "1.TS", "12.tsx"})
        EXPECT_TRUE(IsTsSectionName(text)) << text;
    for (const char* text : {".ts", "a1.ts", "1ts", "1.t"})
        EXPECT_FALSE(IsTsSectionName(text)) << text;

    // A transport-stream name without a section number gives 0 and any other name -1. For
    // "clip.003.ts", TsBaseName removes just the number and gives "clip.ts", while CutTsSection
    // removes both and gives "clip". Names without a section stay unchanged in both.
    struct Ts
    {
        const char* name;
        int number;
        const char* base;
        const char* cut;
    } sections[] = {
        {"clip.003.ts", 3, "clip.ts", "clip"},
        {"clip.ts", 0, "clip.ts", "clip.ts"},
        {"clip.avi", -1, "clip.avi", "clip.avi"},
        {"", -1, "", ""},
        {"clip.0 12 .TS", 12, "clip.TS", "clip"},
        {"clip.x3.ts", 0, "clip.x3.ts", "clip.x3.ts"},
        {"clip.003.tsv", 0, "clip.003.tsv", "clip.003.tsv"},
    };
    for (const Ts& t : sections) {
        EXPECT_EQ(TsSectionNumber(t.name), t.number) << t.name;
        EXPECT_EQ(InPlace(t.name, [](char* s) { TsBaseName(s); }), t.base) << t.name;
        EXPECT_EQ(InPlace(t.name, [](char* s) { CutTsSection(s); }), t.cut) << t.name;
    }
}

// The recovery files that par2 itself writes are recognised as one PAR set.
TEST(FileNames, NamesWrittenByPar2)
{
    REQUIRE_TOOL("par2");
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vantle-par2-XXXXXX").string();
    // mkdtemp writes the final folder name over the X characters, so it needs the string's own
    // writable buffer, and pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    for (const char* file : {"a.bin", "b.bin"}) {
        // The first letter of the file name goes into the bytes, so the two input files differ.
        std::ofstream out(folder / file, std::ios::binary);
        for (int i = 0; i < 3000; ++i)
            out.put(static_cast<char>(i * 7 + file[0]));
    }
    // Three sets: a plain base name, one named after a RAR volume, one after a part.
    const std::map<std::string, std::string> sets = {
        {"set", "set"}, {"movie.part01.rar", "movie.part01.rar"}, {"show.part03", "show"}};
    for (const auto& [base, stripped] : sets) {
        // Runs inside the folder so that the files can be given by bare name. The option -n3 asks
        // for three recovery files, which gives each set several volumes besides its index.
        std::string command = "cd '" + folder.string() + "' && par2 create -q -q -t1 -r30 -n3 '" + base +
                              ".par2' a.bin b.bin >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    const std::regex volume(R"(.*\.vol\d+\+\d+\.par2)");
    std::map<std::string, int> perSet;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Skips the two input files. The length is tested first because size() - 5 would wrap
        // around for a shorter name.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".par2")
            continue;
        SCOPED_TRACE(name);
        char ext[kFileNameSize];
        FileSetExtension(name.c_str(), ext, sizeof ext, false);
        EXPECT_TRUE(IsParFileName(ext, false)) << ext;
        const bool isVolume = std::regex_match(name, volume);
        // True for one set only. In "movie.part01.rar.par2" the ".rar" separates the part from the
        // ending, so its extension is just "par2".
        const bool partNamed = name.rfind("show.part03", 0) == 0;
        if (partNamed) {
            EXPECT_EQ(std::string(ext).rfind("part03.", 0), 0u) << ext;
        } else if (isVolume) {
            EXPECT_EQ(std::string(ext).rfind("vol", 0), 0u) << ext;
        } else {
            EXPECT_STREQ(ext, "par2");
        }
        // Part-named members keep their name as their kind; all others are "par".
        char kind[kFileNameSize];
        FileSetKind(ext, kind, sizeof kind);
        EXPECT_STREQ(kind, partNamed ? ext : "par");
        char normalised[kFileNameSize];
        // Normalising in one call must give the same text as taking the extension and then asking
        // for its kind.
        FileSetExtension(name.c_str(), normalised, sizeof normalised, true);
        EXPECT_STREQ(normalised, kind);
        // PAR2 members carry no PAR1-style member number.
        EXPECT_EQ(FileSetMemberNumber(name.c_str()), -1);
        char base[kFileNameSize];
        StripFileSetExtension(name.c_str(), base, sizeof base);
        // The base must be one of the three expected ones. For "show.part03" it is "show", because
        // there the part marker belongs to the extension.
        bool known = false;
        for (const auto& set : sets)
            known = known || set.second == base;
        EXPECT_TRUE(known) << base;
        ++perSet[base];
    }
    // Each set has its index file and at least one volume, all stripping to one base.
    ASSERT_EQ(perSet.size(), 3u);
    // Two is the lowest count for an index and one volume. Fewer would mean that members of one
    // set were stripped to different bases.
    for (const auto& [base, count] : perSet)
        EXPECT_GE(count, 2) << base;
    fs::remove_all(folder);
}
