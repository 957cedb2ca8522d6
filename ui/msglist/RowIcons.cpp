/*
 * Paints the row list's small icons with QPainter and hands them out as image lists chosen by
 * strip number. The first call of RowIconStrip builds all three lists through the Draw functions,
 * and later calls only return references to them. Each Draw function appends one image per index
 * in rising order, so an image's place in its vector is its icon number; a skipped or reordered
 * image would shift those after it. The small shape helpers share the painter they are given and
 * leave their pen and brush set, so each sets its own before drawing.
 */
#include "ui/msglist/RowIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <mutex>

namespace {

const QColor kInk(40, 40, 40);
const QColor kPaper(255, 255, 255);
const QColor kGreyPaper(224, 224, 224);
const QColor kGreen(0, 150, 40);
const QColor kBlue(30, 90, 200);
const QColor kRed(200, 30, 30);
const QColor kYellow(250, 210, 60);
const QColor kOrange(235, 140, 20);

QImage Blank()
{
    // A QImage made from a size has uninitialised pixels, so the fill is needed to get a
    // transparent background.
    QImage image(kRowIconSize, kRowIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A page with a folded corner, the message of the first icon column.
void Page(QPainter& p, const QColor& fill, bool lines)
{
    // The half coordinates put a one-pixel pen on pixel centres: an antialiased vertical line at x
    // 3.5 fills column 3 instead of smearing over two columns.
    QPolygonF outline({{3.5, 1.5}, {10.5, 1.5}, {13.5, 4.5}, {13.5, 14.5}, {3.5, 14.5}});
    p.setPen(QPen(kInk, 1));
    p.setBrush(fill);
    p.drawPolygon(outline);
    p.drawLine(QPointF(10.5, 1.5), QPointF(10.5, 4.5));
    p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
    if (lines) {
        // Text lines: the body is here.
        p.save();
        // The text lines use whole coordinates, so antialiasing is switched off to keep them
        // sharp. The save and restore pair gives the caller its setting back for whatever is
        // painted on top.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(90, 90, 90), 1));
        // Gives three lines, at y 6, 9 and 12.
        for (int y = 6; y <= 12; y += 3)
            p.drawLine(5, y, 11, y);
        p.restore();
    }
}

// A downward arrow whose tip is at (x, tipY).
void DownArrow(QPainter& p, double x, double tipY, const QColor& color)
{
    // The shaft ends half a pixel inside the head so that no gap shows. With tipY 7 it runs from y
    // 1 to 4.5, and the head from 4 to 7.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRect(QRectF(x - 1, tipY - 6, 2, 3.5));
    p.drawPolygon(QPolygonF({{x - 3.5, tipY - 3}, {x + 3.5, tipY - 3}, {x, tipY}}));
}

// DownArrow mirrored: tipY is now the top, and the shaft hangs below the head with the same
// half-pixel overlap.
void UpArrow(QPainter& p, double x, double tipY, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRect(QRectF(x - 1, tipY + 2.5, 2, 3.5));
    p.drawPolygon(QPolygonF({{x - 3.5, tipY + 3}, {x + 3.5, tipY + 3}, {x, tipY}}));
}

// A paper clip over a page: the message has decoded files.
void Clip(QPainter& p)
{
    p.setPen(QPen(QColor(70, 70, 160), 1.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(7, 12);
    path.lineTo(7, 4);
    // Qt measures these angles in degrees, counter-clockwise from three o'clock, so a sweep of
    // -180 runs clockwise. This arc goes from (7, 4) over the top to (11, 4); the next goes from
    // (11, 13) round the bottom to (5, 13).
    path.arcTo(QRectF(7, 2, 4, 4), 180, -180);
    path.lineTo(11, 13);
    path.arcTo(QRectF(5, 11, 6, 4), 0, -180);
    path.lineTo(5, 6);
    p.drawPath(path);
}

// An hourglass: waiting in the download queue.
void Hourglass(QPainter& p, const QColor& sand)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    // The outline passes through (7.5, 8) twice, which makes one polygon of two triangles meeting
    // at the waist.
    p.drawPolygon(QPolygonF({{3.5, 1.5}, {11.5, 1.5}, {7.5, 8}, {11.5, 14.5}, {3.5, 14.5}, {7.5, 8}}));
    p.setPen(Qt::NoPen);
    p.setBrush(sand);
    p.drawPolygon(QPolygonF({{5, 13.5}, {10, 13.5}, {7.5, 10}}));
    p.drawPolygon(QPolygonF({{5.5, 3}, {9.5, 3}, {7.5, 6}}));
}

// A closed envelope (unread mail look) or an open one (read).
void Envelope(QPainter& p, const QColor& fill, bool open)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(fill);
    if (open) {
        p.drawPolygon(QPolygonF({{1.5, 7.5}, {7.5, 2.5}, {13.5, 7.5}, {13.5, 13.5}, {1.5, 13.5}}));
        p.drawPolyline(QPolygonF({{1.5, 7.5}, {7.5, 11}, {13.5, 7.5}}));
    } else {
        p.drawRect(QRectF(1.5, 4.5, 12, 9));
        p.drawPolyline(QPolygonF({{1.5, 4.5}, {7.5, 9.5}, {13.5, 4.5}}));
    }
}

// A small dot marking the header-only form (body not downloaded).
void HeaderOnlyDot(QPainter& p)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawEllipse(QRectF(10.5, 10.5, 4, 4));
}

// A small figure marking the user's own posts.
void OwnMark(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(10, 7, 4, 4));
    // drawPie takes sixteenths of a degree, so 180 * 16 is a half circle. Starting at three
    // o'clock and turning counter-clockwise, it fills the upper half as shoulders under the head.
    p.drawPie(QRectF(9, 11, 6, 6), 0, 180 * 16);
}

std::vector<QImage> DrawGlyphs()
{
    std::vector<QImage> images;
    images.push_back(Blank());  // 0: no glyph
    // The blank image holds place 0, so the pass with collapsed 0 lands at 1 (expanded) and the
    // pass with 1 lands at 2 (collapsed).
    for (int collapsed = 0; collapsed < 2; ++collapsed) {
        QImage image = Blank();
        QPainter p(&image);
        p.setPen(QPen(QColor(128, 128, 128), 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(3.5, 3.5, 8, 8));
        p.setPen(QPen(kInk, 1));
        p.drawLine(5, 7, 9, 7);  // minus: the thread is expanded
        if (collapsed)
            p.drawLine(7, 5, 7, 9);  // plus: replies hidden
        images.push_back(image);
    }
    return images;
}

// The tests run from single numbers to ranges, and whatever matches none gets the page with text
// lines: kIconDownloaded and the spare numbers 3 to 5.
std::vector<QImage> DrawFirstIcons()
{
    std::vector<QImage> images;
    for (int index = 0; index < kFirstIconCount; ++index) {
        QImage image = Blank();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (index == kIconHeaderOnly) {
            Page(p, kGreyPaper, false);
        } else if (index == kIconTagged) {
            Page(p, kGreyPaper, false);
            p.setPen(QPen(kGreen, 2));
            p.drawPolyline(QPolygonF({{5, 8}, {7.5, 11}, {12, 5}}));
        } else if (index >= kIconFiles && index <= kIconFilesOpened) {
            // Images 6 to 8 share the page and clip. Number 6 stays plain, 7 gets a blue dot and 8
            // a green tick.
            Page(p, kPaper, false);
            Clip(p);
            if (index == kIconFilesMarked) {
                p.setPen(Qt::NoPen);
                p.setBrush(kBlue);
                p.drawEllipse(QRectF(10, 10, 5, 5));
            } else if (index == kIconFilesOpened) {
                p.setPen(QPen(kGreen, 1.6));
                p.drawPolyline(QPolygonF({{9.5, 12}, {11, 14}, {14.5, 9.5}}));
            }
        } else if (index >= kIconDownloadFirst && index <= kIconDownloadLast) {
            // The arrow falls through the 7 x 9 area at (5, 5) in twelve steps.
            Page(p, kGreyPaper, false);
            // Steps 0 to 11 make two falls of six frames. Image 9 has its tip at y 7 and image 14
            // at y 12, both green; image 15 starts again at y 7 in blue, and image 20 ends at y
            // 12.
            const int step = index - kIconDownloadFirst;
            DownArrow(p, 8.5, 7.0 + (step % 6), step < 6 ? kGreen : kBlue);
        } else if (index == kIconQueued) {
            Hourglass(p, kOrange);
        } else if (index == kIconQueuedHigh) {
            Hourglass(p, kOrange);
            UpArrow(p, 13, 1, kRed);
        } else if (index >= kIconCombineFirst && index <= kIconCombineLast) {
            // Two halves of a file closing in on each other inside the 11 x 11
            // area at (3, 4), one step a frame.
            const double gap = (kIconCombineLast - index) * 0.8;
            p.setPen(QPen(kInk, 1));
            p.setBrush(kYellow);
            // Each half takes half the gap. Image 23 has a gap of 4, so the halves start at x 1.5
            // and 10.5; image 28 has a gap of 0, and they meet at x 8.5.
            p.drawRect(QRectF(3.5 - gap / 2, 4.5, 5, 10));
            p.setBrush(kOrange);
            p.drawRect(QRectF(8.5 + gap / 2, 4.5, 5, 10));
        } else {
            // Downloaded message without decoded files (and the spare images).
            Page(p, kPaper, true);
        }
        images.push_back(image);
    }
    return images;
}

// Works like DrawFirstIcons but with a switch on the icon number. The numbers without a case, 2,
// 3, 7 and 10, share the open white envelope.
std::vector<QImage> DrawSecondIcons()
{
    std::vector<QImage> images;
    for (int index = 0; index < kSecondIconCount; ++index) {
        QImage image = Blank();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        switch (index) {
        case kIconReadHeaderOnly:
            Envelope(p, kGreyPaper, true);
            HeaderOnlyDot(p);
            break;
        case kIconUnavailable:
            p.setPen(QPen(kRed, 2.5));
            p.drawLine(QPointF(3, 3), QPointF(13, 13));
            p.drawLine(QPointF(13, 3), QPointF(3, 13));
            break;
        case kIconReadVariantA:
            Envelope(p, kPaper, true);
            p.setPen(QPen(kBlue, 1.6));
            // The chevron points left, with its tip at (10, 4); variant B has the mirrored one,
            // with its tip at (14, 4).
            p.drawPolyline(QPolygonF({{14, 2}, {10, 4}, {14, 6}}));
            break;
        case kIconReadVariantB:
            Envelope(p, kPaper, true);
            p.setPen(QPen(kGreen, 1.6));
            p.drawPolyline(QPolygonF({{10, 2}, {14, 4}, {10, 6}}));
            break;
        case kIconUnreadHeaderOnly:
            Envelope(p, kYellow, false);
            HeaderOnlyDot(p);
            break;
        case kIconUnread: Envelope(p, kYellow, false); break;
        case kIconOwnUnreadHeaderOnly:
            Envelope(p, kYellow, false);
            HeaderOnlyDot(p);
            // Painted last, so the figure lies over the dot where the two overlap.
            OwnMark(p);
            break;
        case kIconOwnUnread:
            Envelope(p, kYellow, false);
            OwnMark(p);
            break;
        case kIconOwnRead:
            Envelope(p, kPaper, true);
            OwnMark(p);
            break;
        // Zero needs its own case to stay transparent; the default would draw an open envelope on
        // it.
        case 0: break;
        default:  // 3 (read) and the spare images
            Envelope(p, kPaper, true);
            break;
        }
        images.push_back(image);
    }
    return images;
}

}  // namespace

const QImage& RowImageList::Image(int index) const
{
    // The result is a reference, so a bad index needs an object that outlives the call; this null
    // image is shared by all lists.
    static const QImage none;
    return index >= 0 && index < Count() ? m_images[static_cast<size_t>(index)] : none;
}

const RowImageList& RowIconStrip(int strip)
{
    static std::once_flag once;
    static RowImageList glyphs, first, second;
    static const RowImageList empty;
    // call_once makes other threads wait until all three lists are filled. They are not assigned
    // again after that, so the returned references stay valid and can be read without a lock.
    std::call_once(once, [] {
        glyphs = RowImageList(kRowIconSize, kRowIconSize, DrawGlyphs());
        first = RowImageList(kRowIconSize, kRowIconSize, DrawFirstIcons());
        second = RowImageList(kRowIconSize, kRowIconSize, DrawSecondIcons());
    });
    switch (strip) {
    case kGlyphStrip: return glyphs;
    case kFirstIconStrip: return first;
    case kSecondIconStrip: return second;
    default: return empty;
    }
}
