/*
 * Shows a message as read-only text with coloured spans, putting a long one in by slices so the
 * event loop keeps running. The text arrives as bytes, loses its carriage returns and gets an
 * attribute for each byte; Render turns these into a byte-to-character map and spans, shows the
 * first slice and, if more is left, lets a timer grow a second document that finally replaces the
 * shown one. The highlighters read the view's span list through a pointer, so the list must be
 * complete before text enters a document. Each load begins with Clear, which stops a fill still
 * under way.
 */
#include "ui/reader/CMsgView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "core/Registry.h"
#include "core/SearchExpr.h"
#include "core/TextConvert.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "reader/MessageAttributes.h"
#include "storage/MsgBase.h"
#include "ui/reader/ReadingWindowOwner.h"

using msgview::Span;

namespace {

// Twentieths of a point, so 195 is 9.75 points.
constexpr int kDefaultTwips = 195;

QColor SpanColour(uint8_t kind)
{
    // The bits are tested in order of rank, so a kind with several set takes the first match: 0x28
    // gets the colour of 0x20, not that of 0x08. FormatIndex ranks them the same way.
    if ((kind & 0x84) != 0)
        return QColor(0, 140, 0);
    if ((kind & 0x20) != 0)
        return QColor(142, 67, 6);
    if ((kind & 0x08) != 0)
        return QColor(255, 0, 0);
    if ((kind & 0x10) != 0)
        return QColor(0, 0, 255);
    return QColor(15, 15, 150);
}

// The group's include expression marks the keywords of its messages.
std::unique_ptr<SearchExpr> GroupKeywords(igclass* group)
{
    // Null means no keyword marks, and the message is still shown without them. That covers a null
    // group, a nonzero syntax, an empty expression and one that does not parse.
    if (group == nullptr || group->syntax != 0 || group->includeText.empty())
        return nullptr;
    auto keywords = std::make_unique<SearchExpr>();
    if (keywords->Parse(group->includeText.c_str()) != kSearchExprOk)
        return nullptr;
    return keywords;
}

}  // namespace

// Applies the spans' looks per block as the document lays out its blocks.
class SpanHighlighter : public QSyntaxHighlighter
{
public:
    explicit SpanHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
    {
        for (int k = 0; k < 6; ++k) {
            QTextCharFormat& f = m_formats[k];
            // The position in this table is the number FormatIndex returns, 0x04 at 0 up to 0x80
            // at 5, so the two must be changed together.
            static const uint8_t kinds[6] = {0x04, 0x20, 0x08, 0x10, 0x40, 0x80};
            const uint8_t kind = kinds[k];
            f.setForeground(SpanColour(kind));
            // The mask covers 0x80, 0x20, 0x08 and 0x04; 0x10 and 0x40 get no underline.
            if ((kind & 0xAC) != 0)
                f.setFontUnderline(true);
            if (kind == 0x10)
                f.setFontWeight(QFont::Bold);
        }
    }
    void SetSpans(const std::vector<Span>* spans) { m_spans = spans; }

    static int FormatIndex(uint8_t kind)
    {
        if ((kind & 0x80) != 0)
            return 5;
        if ((kind & 0x04) != 0)
            return 0;
        if ((kind & 0x20) != 0)
            return 1;
        if ((kind & 0x08) != 0)
            return 2;
        if ((kind & 0x10) != 0)
            return 3;
        return 4;
    }

protected:
    void highlightBlock(const QString& text) override
    {
        if (m_spans == nullptr || m_spans->empty())
            return;
        const int32_t start = currentBlock().position();
        const int32_t end = start + static_cast<int32_t>(text.size());
        // Finds the first span that ends after the block's start, which needs spans sorted and
        // without overlap, as SpansOf builds them. A span may cross block borders, so each is cut
        // to the block: for a block at 100 with 20 characters, a span from 95 to 105 formats 5
        // characters from offset 0.
        auto it = std::upper_bound(m_spans->begin(), m_spans->end(), start,
                                   [](int32_t pos, const Span& s) { return pos < s.end; });
        for (; it != m_spans->end() && it->start < end; ++it) {
            const int32_t from = std::max(it->start, start);
            const int32_t to = std::min(it->end, end);
            if (to > from)
                setFormat(from - start, to - from, m_formats[FormatIndex(it->kind)]);
        }
    }

private:
    const std::vector<Span>* m_spans = nullptr;
    QTextCharFormat m_formats[6];
};

namespace msgview {

// Bit 0x01 opens a span, bit 0x02 closes it, and the upper six bits of the closing byte give its
// kind. With 0x01 at byte 1 and 0x12 at byte 3, the span covers bytes 1 to 3 and has kind 0x10. A
// byte with both low bits is a span by itself.
std::vector<Span> SpansOf(const uint8_t* attrs, size_t length, const ByteCharMap& map)
{
    std::vector<Span> spans;
    size_t i = 0;
    while (i < length) {
        if ((attrs[i] & 0x01) == 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < length && (attrs[j] & 0x02) == 0)
            ++j;
        // A span that is never closed runs to the end of the text and takes its kind from the last
        // byte.
        const size_t last = j < length ? j : length - 1;
        const uint8_t kind = attrs[last] & 0xFC;
        if (kind != 0)
            spans.push_back({map.CharOfByte(i), map.CharOfByte(last + 1), kind});
        i = last + 1;
    }
    return spans;
}

}  // namespace msgview

CMsgView::CMsgView(QWidget* parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("CMsgView"));
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::StyledPanel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->setMouseTracking(true);
    m_highlighter = new SpanHighlighter(document());
    m_highlighter->SetSpans(&m_spans);
    m_fillTimer = new QTimer(this);
    m_fillTimer->setSingleShot(true);
    // A zero interval fires on the next turn of the event loop, so input and painting get their
    // chance between two slices.
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, [this]() { FillSlice(); });
    BuildMenu();
}

CMsgView::~CMsgView() = default;

void CMsgView::Clear()
{
    m_fillTimer->stop();
    delete m_pending;
    m_pending = nullptr;
    // The highlighter is a child of the pending document and was deleted with it, so only the
    // pointer is left to reset.
    m_pendingHighlighter = nullptr;
    m_bytes.clear();
    m_attrs.clear();
    m_map = ByteCharMap();
    m_spans.clear();
    m_filled = 0;
    m_group = nullptr;
    m_changedText = false;
}

void CMsgView::ShowRecord(ReadingWindowOwner* owner, int32_t record)
{
    m_owner = owner;
    MsgBase* base = owner != nullptr ? owner->Base() : nullptr;
    ReadingBaseHold hold(base != nullptr ? owner : nullptr, "msgview0");
    if (!hold) {
        ShowText("Unable to open this message");
        return;
    }
    std::string bytes;
    char subject[kMbSubjectSize] = "";
    char subFolder[400] = "";
    bool ok = base->ReadRecord(record);
    if (ok) {
        base->GetSubject(subject, sizeof subject);
        base->GetSubFolder(subFolder, sizeof subFolder);
        char* body = nullptr;
        ok = base->GetBodyText(&body, 0);
        if (ok && body != nullptr)
            bytes.assign(body);
        if (body != nullptr)
            memfree(body);
    }
    // Everything needed is now in local copies, so the base is let go before the slower work of
    // marking and laying out the text.
    hold.Release();
    if (!ok) {
        ShowText("Unable to open this message");
        return;
    }
    ShowBytes(owner->Group(), record, bytes, subject, subFolder);
}

void CMsgView::ShowBytes(igclass* group, int32_t record, const std::string& bytes, const char* subject,
                         const char* subFolder)
{
    Clear();
    m_group = group;
    m_record = record;
    m_subject = subject != nullptr ? subject : "";
    m_subFolder = subFolder != nullptr ? subFolder : "";
    // The stored text without its carriage returns, copied a run at a time.
    m_bytes.resize(bytes.size());
    // "ab\r\ncd" is copied as "ab" and then "\ncd", which makes out 5 of the 6 bytes. Without a
    // carriage return the whole text is one run, and in passes the end and stops the loop.
    size_t out = 0;
    for (size_t in = 0; in < bytes.size();) {
        const void* cr = std::memchr(bytes.data() + in, '\r', bytes.size() - in);
        const size_t end =
            cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - bytes.data()) : bytes.size();
        std::memcpy(m_bytes.data() + out, bytes.data() + in, end - in);
        out += end - in;
        in = end + 1;
    }
    m_bytes.resize(out);
    auto keywords = GroupKeywords(group);
    m_attrs = BuildAttributes(m_bytes, AttrVariant::ReadingWindow, keywords.get());
    m_italic = false;
    Render();
}

void CMsgView::ShowText(const char* text)
{
    Clear();
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        if (*p != '\r')
            m_bytes.push_back(*p);
    // Text that comes from no record is given -1, and empty text 0.
    m_record = m_bytes.empty() ? 0 : -1;
    m_attrs = BuildAttributes(m_bytes, AttrVariant::ReadingWindow, nullptr);
    m_italic = true;
    Render();
}

void CMsgView::ApplyFont(bool italic)
{
    char face[200] = "";
    uint32_t twips = 0;
    QFont font;
    // Face and size count only as a pair: if either is missing or empty, both fall back to the
    // defaults, which is why twips is set again below.
    if (GetRegString("mvfn", face, sizeof face) != 0 && face[0] != '\0' && GetRegDword("mvfs", &twips) != 0 &&
        twips > 0) {
        font.setFamily(QString::fromUtf8(face));
    } else {
        font.setStyleHint(QFont::SansSerif);
        font.setFamilies({QStringLiteral("Sans Serif")});
        twips = kDefaultTwips;
    }
    font.setPointSizeF(twips / 20.0);
    font.setItalic(italic);
    document()->setDefaultFont(font);
}

size_t CMsgView::FirstBodyByte(bool* found) const
{
    const size_t body = FindBodyStart(m_bytes.data(), m_bytes.size());
    *found = body != std::string::npos;
    return *found ? body : 0;
}

void CMsgView::Render()
{
    // SpansOf gives character positions, so the map has to be built first, and both must be ready
    // before setPlainText makes the highlighter run.
    m_map.Build(m_bytes.data(), m_bytes.size());
    m_spans = msgview::SpansOf(m_attrs.data(), m_bytes.size(), m_map);
    ApplyFont(m_italic);
    // Left and right indents of 150 twips; tab stops every 400 twips.
    document()->setDocumentMargin(150 / 20.0 * logicalDpiX() / 72.0);
    QTextOption option = document()->defaultTextOption();
    // At 96 dots per inch, 400 twips are 20 points or about 26.7 pixels, and the margin's 150
    // twips are 10 pixels.
    option.setTabStopDistance(400 / 20.0 * logicalDpiX() / 72.0);
    document()->setDefaultTextOption(option);
    setUndoRedoEnabled(false);
    // The first slice ends at a line end after kFirstFillBytes.
    size_t first = m_bytes.size();
    // Were the limit 1000 and the next line end at byte 1040, the slice would be 1041 bytes. With
    // no line end after the limit, the whole text goes in at once.
    if (first > msgview::kFirstFillBytes) {
        const size_t nl = m_bytes.find('\n', msgview::kFirstFillBytes);
        first = nl == std::string::npos ? m_bytes.size() : nl + 1;
    }
    m_filled = first;
    setPlainText(QStringView(m_map.Text()).left(m_map.CharOfByte(first)).toString());
    bool hasBody = false;
    const size_t body = FirstBodyByte(&hasBody);
    QTextCursor cursor(document());
    // The view opens with the body's first line at the top and the headers scrolled out above it.
    // A body that starts beyond the first slice has no position in the document yet, so the view
    // then stays at the start.
    if (hasBody && body <= m_filled) {
        cursor.setPosition(m_map.CharOfByte(body));
        setTextCursor(cursor);
        const QTextBlock block = cursor.block();
        const qreal top = document()->documentLayout()->blockBoundingRect(block).top();
        verticalScrollBar()->setValue(static_cast<int>(top));
    } else {
        cursor.setPosition(0);
        setTextCursor(cursor);
        verticalScrollBar()->setValue(0);
    }
    if (!IsFilled()) {
        // The rest goes into a second document that no view lays out while
        // it grows; it takes the first document's place when it is whole.
        m_pending = new QTextDocument(this);
        m_pending->setDefaultFont(document()->defaultFont());
        m_pending->setDocumentMargin(document()->documentMargin());
        m_pending->setDefaultTextOption(document()->defaultTextOption());
        m_pending->setUndoRedoEnabled(false);
        m_pendingHighlighter = new SpanHighlighter(m_pending);
        m_pendingHighlighter->SetSpans(&m_spans);
        // The second document starts with the same first slice, so it holds the text up to
        // m_filled from here on, and positions in the shown document mean the same in it.
        m_pending->setPlainText(QStringView(m_map.Text()).left(m_map.CharOfByte(first)).toString());
        m_fillTimer->start();
    } else {
        setUndoRedoEnabled(true);
    }
    // This also runs when just the first slice is in, so a call alone does not mean the text is
    // complete.
    if (onFilled)
        onFilled();
}

void CMsgView::TakeFilledDocument()
{
    // The control deletes a document of its own; one of ours goes here.
    QPointer<QTextDocument> old = document();
    const QTextCursor shown = textCursor();
    const int anchor = shown.anchor();
    const int position = shown.position();
    const int scroll = verticalScrollBar()->value();
    QTextDocument* filled = m_pending;
    // Ownership passes to the view here: were m_pending left set, the next Clear would delete the
    // document on show.
    m_pending = nullptr;
    setDocument(filled);
    m_highlighter = m_pendingHighlighter;
    m_pendingHighlighter = nullptr;
    filled->setUndoRedoEnabled(true);
    QTextCursor cursor(filled);
    // Setting the anchor first and then moving with KeepAnchor restores the selection with its
    // direction. The scroll value follows last because setTextCursor may itself scroll to the
    // cursor.
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(scroll);
    if (old && old->parent() == this)
        old->deleteLater();
}

void CMsgView::FillSlice()
{
    // FinishFill can complete the text while a timer shot is still due; that late call must stop
    // here, as m_pending is null by then.
    if (IsFilled())
        return;
    size_t end = std::min(m_bytes.size(), m_filled + msgview::kSliceBytes);
    if (end < m_bytes.size()) {
        const size_t nl = m_bytes.find('\n', end);
        end = nl == std::string::npos ? m_bytes.size() : nl + 1;
    }
    const int32_t from = m_map.CharOfByte(m_filled);
    const int32_t to = m_map.CharOfByte(end);
    // Slices are appended in order, each starting at the character where the last one ended, which
    // keeps the document's positions equal to the map's.
    QTextCursor cursor(m_pending);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(m_map.Text()).mid(from, to - from).toString());
    m_filled = end;
    if (!IsFilled())
        m_fillTimer->start();
    else
        TakeFilledDocument();
    if (onFilled)
        onFilled();
}

void CMsgView::FinishFill()
{
    // Runs the remaining slices at once, for callers that need the whole text in the document now.
    // The last slice swaps the documents, so a document pointer taken earlier is out of date
    // afterwards.
    while (!IsFilled())
        FillSlice();
}

// A byte index past the end is cut to the byte count and gives the position at the end of the
// text.
int32_t CMsgView::CharOfByte(size_t i) const { return m_map.CharOfByte(std::min(i, m_map.ByteCount())); }

size_t CMsgView::ByteOfChar(int32_t c) const { return m_map.ByteOfChar(c); }
