#pragma once
// The icon strips of the row list, drawn in code: the tree glyphs (strip 363),
// the first icon column of the message list (strip 250: download state, the
// download animation 9-20, queue priorities and the combine animation 23-28)
// and the second icon column (strip 248: read state, unavailable, own posts).
// Every image is 16 pixels wide and 16 high on a transparent background.
#include <QImage>
#include <vector>

constexpr int kGlyphStrip = 363;       // 0 none, 1 expanded thread, 2 collapsed thread
constexpr int kFirstIconStrip = 250;   // the message's download state
constexpr int kSecondIconStrip = 248;  // the message's read state
constexpr int kRowIconSize = 16;

// Images of the first icon strip.
enum FirstIcon : int
{
    kIconHeaderOnly = 0,
    kIconTagged = 1,
    kIconDownloaded = 2,
    kIconFiles = 6,
    kIconFilesMarked = 7,  // status 0x4000
    kIconFilesOpened = 8,  // status 0x8000: a file was opened from the list
    kIconDownloadFirst = 9,
    kIconDownloadLast = 20,
    kIconQueued = 21,
    kIconQueuedHigh = 22,
    kIconCombineFirst = 23,  // also the low-priority mark of the queue windows
    kIconCombineLast = 28,
    kFirstIconCount = 29,
};

// Images of the second icon strip.
enum SecondIcon : int
{
    kIconReadHeaderOnly = 1,
    kIconRead = 3,
    kIconUnavailable = 4,
    kIconReadVariantA = 5,  // status 0x100
    kIconReadVariantB = 6,  // status 0x40
    kIconUnreadHeaderOnly = 8,
    kIconUnread = 9,
    kIconOwnUnreadHeaderOnly = 11,
    kIconOwnUnread = 12,
    kIconOwnRead = 13,
    kSecondIconCount = 14,
};

// An image list: images of one size, drawn by index (a bad index draws nothing).
class RowImageList
{
public:
    RowImageList() = default;
    RowImageList(int width, int height, std::vector<QImage> images)
        : m_width(width), m_height(height), m_images(std::move(images))
    {}
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return static_cast<int>(m_images.size()); }
    // The image at index, or a null image for a bad index.
    const QImage& Image(int index) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<QImage> m_images;
};

// The strip with that number (363, 250 or 248), drawn once on first use; an
// unknown number gives an empty list. Safe from any thread.
const RowImageList& RowIconStrip(int strip);
