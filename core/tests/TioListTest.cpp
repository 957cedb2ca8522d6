#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Tio.h"
#include "core/TioList.h"
#include "core/memalloc.h"

namespace {

// The list builder must write exactly what the record writers write, in order,
// whether its nodes stay inside the object or have moved to the heap. Each
// node kind appears with copied and borrowed values, texts with every length
// form.
TEST(TioList, MatchesTheRecordWritersAtEveryListLength)
{
    const std::string longText(9000, 'x');  // the widest length form
    const unsigned char block[70] = {1, 2, 3, 0, 5};
    for (const int count : {0, 1, 31, 32, 33, 64, 65, 200}) {
        SCOPED_TRACE(count);
        TioList list;
        std::vector<unsigned char> expected(static_cast<size_t>(count) * 9100 + 64);
        unsigned char* p = expected.data();
        for (int i = 0; i < count; ++i) {
            const bool copy = (i & 1) != 0;
            const std::string name = "field" + std::to_string(i);
            const char* text = i % 23 == 0 ? longText.c_str() : "short text";
            switch (i % 10) {
            case 0:
                list.TioPuti(i + 1, i * 1000 - 7);
                p = TioPutInt(p, i + 1, i * 1000 - 7);
                break;
            case 1:
                list.TioPutd(i + 1, i / 3.0);
                p = TioPutDouble(p, i + 1, i / 3.0);
                break;
            case 2:
                list.TioPutf(i + 1, true);
                p = TioPutBool(p, i + 1, true);
                break;
            case 3:
                list.TioPutz(i + 1, text, copy);
                p = TioPutString(p, i + 1, text);
                break;
            case 4:
                list.TioPutb(i + 1, block, i % 70, copy);
                p = TioPutBlob(p, i + 1, block, i % 70);
                break;
            case 5:
                list.TioPutui(name.c_str(), -i);
                p = TioPutNamedInt(p, name.c_str(), -i);
                break;
            case 6:
                list.TioPutud(name.c_str(), i * 1.5);
                p = TioPutNamedReal(p, name.c_str(), i * 1.5);
                break;
            case 7:
                list.TioPutuf(name.c_str(), false);
                p = TioPutNamedFlag(p, name.c_str(), 0);
                break;
            case 8:
                list.TioPutuz(name.c_str(), nullptr, copy);  // a null value is empty
                p = TioPutNamedText(p, name.c_str(), "");
                break;
            default:
                list.TioPutub(name.c_str(), block, 5, copy);
                p = TioPutNamedBlob(p, name.c_str(), block, 5);
                break;
            }
        }
        p = TioPutEnd(p);
        int length = 0;
        unsigned char* built = list.TioFinish(&length);
        ASSERT_EQ(length, p - expected.data());
        EXPECT_EQ(std::vector<unsigned char>(built, built + length), std::vector<unsigned char>(expected.data(), p));
        memfree(built);

        // The list is empty again and reusable after TioFinish.
        list.TioPuti(5, 5);
        unsigned char* again = list.TioFinish(&length);
        unsigned char one[16];
        EXPECT_EQ(length, TioPutEnd(TioPutInt(one, 5, 5)) - one);
        memfree(again);
    }
}

// Clear and destruction free copied values of a list that spilled to the heap
// (the sanitizer build reports a leak otherwise).
TEST(TioList, ClearAndDestroyReleaseSpilledNodes)
{
    TioList list;
    for (int i = 0; i < 100; ++i)
        list.TioPutz(i, "copied", true);
    list.Clear();
    int length = 0;
    unsigned char* empty = list.TioFinish(&length);
    EXPECT_EQ(length, 1);
    memfree(empty);
    for (int i = 0; i < 100; ++i)
        list.TioPutub("n", "abc", 3, true);
}

}  // namespace
