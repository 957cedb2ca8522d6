// The icon strips drawn in code: sizes, counts, and images that tell the
// states apart, animation frames changing inside the rectangles the animation
// repaints.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/RowIcons.h"

namespace {

// The bounds are inclusive, since QRect::right() and bottom() name the last column and row:
// QRect(5, 5, 7, 9) compares columns 5 to 11 and rows 5 to 13. An empty area counts as equal, and
// area must lie inside both images.
bool SameInside(const QImage& a, const QImage& b, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// Every pair of the images differs somewhere inside area.
void ExpectAllDiffer(const RowImageList& strip, const std::vector<int>& images, const QRect& area)
{
    // Starting j at i + 1 compares a pair once and no image with itself: ten images give 45
    // comparisons.
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_FALSE(SameInside(strip.Image(images[i]), strip.Image(images[j]), area))
                << images[i] << " and " << images[j];
}

}  // namespace

TEST(RowIconsTest, StripsHoldTheirImagesAtSixteenPixels)
{
    EnsureUiApplication();
    struct Case
    {
        int strip;
        int count;
    };
    for (const Case& test :
         {Case{kGlyphStrip, 3}, Case{kFirstIconStrip, kFirstIconCount}, Case{kSecondIconStrip, kSecondIconCount}}) {
        const RowImageList& strip = RowIconStrip(test.strip);
        EXPECT_EQ(strip.Count(), test.count) << test.strip;
        EXPECT_EQ(strip.Width(), 16);
        EXPECT_EQ(strip.Height(), 16);
        for (int index = 0; index < strip.Count(); ++index)
            EXPECT_EQ(strip.Image(index).size(), QSize(16, 16));
        // Valid indexes run from 0 to count - 1, so count itself is the first one out of range.
        EXPECT_TRUE(strip.Image(test.count).isNull()) << "a bad index draws nothing";
    }
    // An unknown strip id yields an empty strip, not a failure.
    EXPECT_EQ(RowIconStrip(999).Count(), 0);
    EXPECT_EQ(RowIconStrip(kGlyphStrip).Image(0), [] {
        QImage blank(16, 16, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }()) << "glyph 0: no glyph";
}

TEST(RowIconsTest, StatesAndAnimationFramesTellApart)
{
    EnsureUiApplication();
    const QRect whole(0, 0, 16, 16);
    ExpectAllDiffer(RowIconStrip(kGlyphStrip), {0, 1, 2}, whole);
    // The two animations stand here with their first frame; the loops below compare the frames
    // among themselves.
    ExpectAllDiffer(RowIconStrip(kFirstIconStrip),
                    {kIconHeaderOnly, kIconTagged, kIconDownloaded, kIconFiles, kIconFilesMarked, kIconFilesOpened,
                     kIconDownloadFirst, kIconQueued, kIconQueuedHigh, kIconCombineFirst},
                    whole);
    ExpectAllDiffer(RowIconStrip(kSecondIconStrip),
                    {kIconReadHeaderOnly, kIconRead, kIconUnavailable, kIconReadVariantA, kIconReadVariantB,
                     kIconUnreadHeaderOnly, kIconUnread, kIconOwnUnreadHeaderOnly, kIconOwnUnread, kIconOwnRead},
                    whole);
    // Each frame differs from the next inside the rectangle the animation repaints.
    const RowImageList& first = RowIconStrip(kFirstIconStrip);
    // The loop stops one short of the last frame because it reads frame + 1.
    for (int frame = kIconDownloadFirst; frame < kIconDownloadLast; ++frame)
        EXPECT_FALSE(SameInside(first.Image(frame), first.Image(frame + 1), QRect(5, 5, 7, 9))) << frame;
    // The animation runs round, so the step from the last frame back to the first has to change
    // pixels in the same rectangle too.
    EXPECT_FALSE(SameInside(first.Image(kIconDownloadLast), first.Image(kIconDownloadFirst), QRect(5, 5, 7, 9)));
    // The combining frames are compared inside columns 3 to 13 and rows 4 to 14, a larger
    // rectangle than the downloading one.
    for (int frame = kIconCombineFirst; frame < kIconCombineLast; ++frame)
        EXPECT_FALSE(SameInside(first.Image(frame), first.Image(frame + 1), QRect(3, 4, 11, 11))) << frame;
    // Outside those rectangles the frames stay still.
    for (int frame = kIconDownloadFirst; frame < kIconDownloadLast; ++frame)
        EXPECT_TRUE(SameInside(first.Image(frame), first.Image(frame + 1), QRect(0, 14, 16, 2))) << frame;
}
