#include "reader/ByteCharMap.h"

#include <gtest/gtest.h>

#include <string>

#include "reader/AttachmentMarker.h"

namespace {

TEST(ByteCharMapTest, EachLineIsUtf8WhenValidElseWindows1252)
{
    // "café" in UTF-8, then in Windows-1252, then a Euro sign (0x80) and a
    // character outside the basic plane.
    const std::string text = "caf\xc3\xa9\ncaf\xe9 \x80\n\xf0\x9f\xa6\x89!";
    ByteCharMap map;
    map.Build(text.data(), text.size());
    EXPECT_EQ(map.Text(), u"café\ncafé €\n\U0001F989!");
    // Both bytes of "é" give its character; the map goes back to the first.
    EXPECT_EQ(map.CharOfByte(3), 3);
    EXPECT_EQ(map.CharOfByte(4), 3);
    EXPECT_EQ(map.ByteOfChar(4), 5u);
    EXPECT_EQ(map.CharOfByte(9), 8);    // the Windows-1252 "é"
    EXPECT_EQ(map.CharOfByte(11), 10);  // the Euro sign
    EXPECT_EQ(map.CharOfByte(17), 14);  // '!' after a surrogate pair
    EXPECT_EQ(map.ByteOfChar(14), 17u);
    EXPECT_EQ(map.CharOfByte(text.size()), static_cast<int32_t>(map.Text().size()));
}

TEST(AttachmentMarkerTest, AMarkerResolvesOnlyToASavedFileOfThatName)
{
    const std::vector<std::string> saved = SplitSavedFiles("|/data/Files/page.html|/data/Files/x|");
    ASSERT_EQ(saved.size(), 2u);
    struct Case
    {
        const char* marker;
        const char* path;
    };
    const Case cases[] = {
        {"<< Attached file: page.html  (12 bytes) >>", "/data/Files/page.html"},
        {"<< Attached file: ../../x  (1 bytes) >>", ""},
        {"<< Attached file: /data/Files/x  (1 bytes) >>", ""},
        {"<< Attached file: PAGE.HTML  (12 bytes) >>", ""},
        {"<< Attached file: page.html >>", ""},  // no size: no name
        {"<< Attached file: a (b) c.txt  (1,234 bytes) >>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        const std::string marker = c.marker;
        const std::string name = MarkerFileName(marker.data(), 0, marker.size() - 1);
        EXPECT_EQ(ResolveMarkerPath(name, saved), c.path);
    }
    const std::string odd = "<< Attached file: a (b) c.txt  (1,234 bytes) >>";
    EXPECT_EQ(MarkerFileName(odd.data(), 0, odd.size() - 1), "a (b) c.txt");
}

}  // namespace
