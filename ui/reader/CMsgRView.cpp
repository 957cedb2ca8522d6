// The message pane: what it shows and how it renders it.
#include "ui/reader/CMsgRView.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cstring>

#include "core/Registry.h"
#include "core/SearchExpr.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "ui/base/WaitCursor.h"

namespace {

CMsgRView* g_pane = nullptr;

constexpr int kShownLimit = 200000;  // characters of a body the pane shows
constexpr int kLockPriority = 6;

// Copies the runs between CRs, so "a\r\nb" becomes "a\nb" and a lone CR vanishes too. Null gives
// an empty string. The byte offsets used elsewhere in the pane count in this stripped text.
std::string WithoutCr(const char* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    const size_t length = std::strlen(text);
    out.reserve(length);
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const void* cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
        const char* stop = cr != nullptr ? static_cast<const char*>(cr) : end;
        out.append(p, static_cast<size_t>(stop - p));
        p = stop + (cr != nullptr ? 1 : 0);
    }
    return out;
}

QFont FamilyFont(QFont::StyleHint hint, double points)
{
    QFont font;
    font.setStyleHint(hint);
    // The style hint has to be set before this, because defaultFamily() picks its family by the
    // hint.
    font.setFamily(hint == QFont::SansSerif ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                                            : font.defaultFamily());
    font.setPointSizeF(points);
    return font;
}

// The colour and underline of a span's kinds, tested in the table's order.
void SpanLook(uint8_t kinds, QTextCharFormat* format)
{
    // The first matching branch decides alone and colours do not mix: a link inside quoted text
    // looks like a link, and a keyword there gets the keyword's blue. With no matching bit the
    // format stays as it came in.
    if ((kinds & (attr::kWeb | attr::kNews)) != 0) {
        format->setForeground(QColor(0, 140, 0));
        format->setFontUnderline(true);
    } else if ((kinds & attr::kEmail) != 0) {
        format->setForeground(QColor(142, 67, 6));
        format->setFontUnderline(true);
    } else if ((kinds & attr::kMarker) != 0) {
        format->setForeground(QColor(255, 0, 0));
        format->setFontUnderline(true);
    } else if ((kinds & attr::kKeyword) != 0) {
        format->setForeground(QColor(0, 0, 255));
    } else if ((kinds & attr::kQuote) != 0) {
        format->setForeground(QColor(15, 15, 150));
    }
}

}  // namespace

CMsgRView::CMsgRView(QWidget* parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("CMsgRView"));
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // With tracking on, move events arrive even when no button is pressed.
    viewport()->setMouseTracking(true);
    m_menu = new QMenu(this);
    const std::pair<int, const char*> items[] = {
        {kPaneDeleteMessage, "Delete message"},
        {kPaneDeleteThread, "Delete message thread"},
        {kPaneSaveFile, "Save file"},
        {kPaneSaveFileAs, "Save file as..."},
        {kPanePrint, "Print message"},
        {kPaneCopy, "Copy"},
        {kPaneNextKeyword, "Find next keyword"},
        {kPanePreviousKeyword, "Find previous keyword"},
        {kPaneRot13, "ROT-13 translation"},
        {kPaneChangeFont, "Change font"},
    };
    for (const auto& [id, text] : items) {
        QAction* action = m_menu->addAction(QString::fromUtf8(text));
        action->setData(id);
        m_actions[id] = action;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    // Stays off until ShowStoredMessage turns it on, since the stored-message font is not used for
    // status texts and notices.
    SetChangeFontEnabled(false);
    g_pane = this;
}

CMsgRView::~CMsgRView()
{
    // Only the pane that is still registered clears the pointer. When a second pane was made
    // meanwhile, destroying the first must not unregister it.
    if (g_pane == this)
        g_pane = nullptr;
}

CMsgRView* CMsgRView::Instance() { return g_pane; }

QAction* CMsgRView::MenuAction(int id) const
{
    const auto it = m_actions.find(id);
    return it != m_actions.end() ? it->second : nullptr;
}

void CMsgRView::SetChangeFontEnabled(bool on)
{
    if (QAction* action = MenuAction(kPaneChangeFont))
        action->setEnabled(on);
}

void CMsgRView::SetPrintEnabled(bool on)
{
    if (m_hooks.setPrintEnabled)
        m_hooks.setPrintEnabled(on);
}

MsgBase* CMsgRView::Base() const
{
    if (m_group == nullptr)
        return nullptr;
    // Uses the group's message base when it is already open and opens it otherwise.
    return m_group->messageBase != nullptr ? m_group->messageBase : m_group->OpenMessageBase(kLockPriority);
}

QFont CMsgRView::StoredMessageFont()
{
    char face[100] = {};
    uint32_t twips = 0;
    // Face and size are looked up separately, each under the current user first and then under the
    // local machine, so one may come from each place.
    const bool haveFace = ReadRegString(RegRoot::CurrentUser, "mrvfn", face, sizeof face) != 0 ||
                          ReadRegString(RegRoot::LocalMachine, "mrvfn", face, sizeof face) != 0;
    const bool haveSize = ReadRegDword(RegRoot::CurrentUser, "mrvfs", &twips) != 0 ||
                          ReadRegDword(RegRoot::LocalMachine, "mrvfs", &twips) != 0;
    // Both values must be present and usable, or the pair is dropped for the default of 195 twips.
    // A twip is a twentieth of a point: 195 gives 9.75 and a stored 240 gives 12.
    if (!haveFace || !haveSize || face[0] == '\0' || twips == 0)
        return FamilyFont(QFont::SansSerif, 195 / 20.0);
    QFont font(QString::fromUtf8(face));
    font.setPointSizeF(twips / 20.0);
    return font;
}

// ---- Showing ---------------------------------------------------------------------------

void CMsgRView::SetText(std::string text)
{
    m_text = std::move(text);
    std::unique_ptr<SearchExpr> keywords;
    // Reads m_group, m_record and the find text, so callers set those before SetText. Find text
    // takes precedence over the group's include text, and texts that are not stored messages get
    // no keywords.
    if (m_group != nullptr && m_record > 0) {
        if (m_hasFindText) {
            keywords = MakeFindTextKeywords(m_findText.c_str());
        } else if (m_group->syntax == 0 && !m_group->includeText.empty()) {
            keywords = std::make_unique<SearchExpr>();
            // An include text that does not parse only costs the highlighting; the message is
            // still shown.
            if (keywords->Parse(m_group->includeText.c_str()) != kSearchExprOk)
                keywords.reset();
        }
    }
    // Attributes and map are rebuilt together from the same bytes, because Render and the hit test
    // use offsets from one with the other.
    m_attrs = BuildAttributes(m_text, AttrVariant::Pane, keywords.get());
    m_map.Build(m_text.data(), m_text.size());
}

void CMsgRView::ShowStoredMessage(igclass* group, int32_t record, const char* findText)
{
    // Two calls match when neither has a find text, or when both have one that differs at most in
    // letter case.
    const bool sameFind =
        findText == nullptr ? !m_hasFindText : m_hasFindText && strcasecmp(findText, m_findText.c_str()) == 0;
    // A record of 0 or less never takes this shortcut, so it is always rendered anew.
    if (group == m_group && record == m_record && record > 0 && sameFind)
        return;
    WaitCursor wait;
    m_group = group;
    m_record = record;
    m_textKey = 0;
    m_fetchKey = 0;
    m_notice = false;
    m_hasFindText = findText != nullptr;
    m_findText = findText != nullptr ? findText : "";
    SetChangeFontEnabled(true);
    // The order matters: the new group, record and find text are in place by now, ReadShownMessage
    // fills the text and its map from them, and Render draws from those.
    ReadShownMessage();
    Render(Look::Stored);
    if (m_hooks.setFindEnabled)
        m_hooks.setFindEnabled(m_record > 0);
    if (m_hooks.setFindNextEnabled)
        m_hooks.setFindNextEnabled(m_record > 0);
    SetPrintEnabled(true);
}

void CMsgRView::ReadShownMessage()
{
    m_subject.clear();
    m_sender.clear();
    m_subFolder.clear();
    m_date = 0;
    std::string text;
    MsgBase* base = m_record > 0 ? Base() : nullptr;
    // A null base or a failed hold skips the block, leaving the cleared fields and an empty text.
    if (const MbHold hold{base, "MSGRVIEW1", false, kLockPriority}) {
        char* body = nullptr;
        if (base->ReadRecord(m_record) && base->GetBodyText(&body, kShownLimit)) {
            char subject[kMbSubjectSize] = {};
            char from[kMbFromSize] = {};
            char subFolder[kMbPathSize] = {};
            base->GetSubject(subject, sizeof subject);
            base->GetFrom(from, sizeof from);
            base->GetSubFolder(subFolder, sizeof subFolder);
            m_subject = subject;
            m_sender = from;
            m_subFolder = subFolder;
            m_date = base->GetDate();
            text = WithoutCr(body);
        }
        memfree(body);
    }
    // Runs after a failed read as well, so the pane goes empty rather than showing the previous
    // message's text under the new record.
    SetText(std::move(text));
}

void CMsgRView::ShowStatusText(const char* text, int64_t key)
{
    // The keys are stored before the early return below, so the same text shown again for another
    // message answers to the new key.
    m_textKey = key;
    m_fetchKey = key;
    m_notice = false;
    std::string shown = WithoutCr(text);
    if (m_record == -1 && shown == m_text)
        return;
    m_group = nullptr;
    // An empty status text counts as an empty pane (0), not as a shown text (-1).
    m_record = shown.empty() ? 0 : -1;
    m_hasFindText = false;
    m_findText.clear();
    m_subject.clear();
    SetText(std::move(shown));
    SetChangeFontEnabled(false);
    Render(Look::Status);
    SetPrintEnabled(false);
}

void CMsgRView::ShowAlertText(const char* text)
{
    SetChangeFontEnabled(false);
    m_group = nullptr;
    // Without a key, ClearIfShowing cannot match the notice, so it stays until something else is
    // shown.
    m_textKey = 0;
    m_fetchKey = 0;
    m_notice = true;
    m_record = -1;
    m_hasFindText = false;
    m_findText.clear();
    m_subject.clear();
    SetText(WithoutCr(text));
    Render(Look::Notice);
    SetPrintEnabled(false);
}

void CMsgRView::ClearIfShowing(int64_t key)
{
    // Key 0 has to be refused, as m_textKey is 0 when there is no key and would match it. A key
    // fits either the shown record or the status text: with record 42 shown, 42 empties the pane.
    if (key != 0 && ((m_record > 0 && key == m_record) || key == m_textKey)) {
        ShowStatusText("", 0);
        m_group = nullptr;
        m_record = 0;
    }
    SetPrintEnabled(false);
}

void CMsgRView::SetPendingMessage(igclass* group, int64_t key, const char* subject)
{
    // Changes only what is known about the message; the shown text, the record and the attributes
    // stay as they are. The date is the current time until a stored message is read.
    m_group = group;
    m_textKey = key;
    m_fetchKey = key;
    // Cut to the length that a kMbSubjectSize buffer holds beside its terminating zero, as for
    // subjects read from the base.
    m_subject = subject != nullptr ? std::string(subject).substr(0, kMbSubjectSize - 1) : "";
    m_date = static_cast<double>(time(nullptr));
    m_sender.clear();
    m_notice = false;
}

int64_t CMsgRView::GetShownKey() const
{
    if (m_record > 0)
        return m_record;
    return m_textKey;
}

// ---- Rendering ------------------------------------------------------------------------

void CMsgRView::Render(Look look)
{
    QFont font = look == Look::Stored ? StoredMessageFont() : FamilyFont(QFont::Serif, 12);
    font.setItalic(look != Look::Stored);
    // The text goes into a new document that no view lays out yet: the pieces
    // carry only their colours (the font is the document's), and the view
    // lays the whole document out once when it takes it.
    auto* doc = new QTextDocument(this);
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(font);
    QTextCharFormat base;
    if (look == Look::Notice)
        base.setForeground(QColor(255, 0, 0));
    // This is the map's own UTF-16 text, so character indexes from m_map can be used directly as
    // positions in it.
    const QString all = QString::fromUtf16(m_map.Text().data(), static_cast<qsizetype>(m_map.Text().size()));
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (look == Look::Notice) {
        cursor.insertText(all, base);
    } else {
        // Plain runs and spans alternate: each piece goes in once with its format.
        int done = 0;
        for (const AttrSpan& span : CollectSpans(m_attrs, m_text.size())) {
            const int begin = m_map.CharOfByte(span.begin);
            const int end = m_map.CharOfByte(span.end + 1);
            if (begin > done)
                cursor.insertText(all.mid(done, begin - done), base);
            QTextCharFormat format = base;
            SpanLook(span.kinds, &format);
            if (end > begin)
                cursor.insertText(all.mid(begin, end - begin), format);
            // Never moves backwards, so no plain text is inserted a second time.
            done = std::max(done, end);
        }
        if (done < all.size())
            cursor.insertText(all.mid(done), base);
    }
    cursor.endEditBlock();
    doc->setModified(false);
    // Undo follows the build, so that Ctrl+Z reverts a ROT-13 replacement.
    doc->setUndoRedoEnabled(look == Look::Stored);
    // The view frees its own first document itself; the later ones are ours.
    QTextDocument* old = document();
    const bool ours = old != nullptr && old->parent() == this;
    setDocument(doc);
    // Deleted only after setDocument has moved the view to the new document.
    if (ours)
        delete old;
    setReadOnly(true);
    if (look == Look::Stored) {
        // Tabs stop every eight spaces of the message font: a space 4 pixels wide gives 32 pixels.
        setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')) * 8);
    } else {
        // 400 twips = 20 points.
        setTabStopDistance(20.0 * logicalDpiX() / 72.0);
    }
    if (look == Look::Stored) {
        // Has to follow setDocument, since it sets the cursor and measures in the view's current
        // document.
        ScrollToBodyStart();
        // The splitter is laid out once in the pane's life, after the first stored message.
        if (!m_firstRendered) {
            m_firstRendered = true;
            if (m_hooks.nudgeSplitter)
                m_hooks.nudgeSplitter();
        }
    } else {
        setTextCursor(QTextCursor(doc));
    }
}

void CMsgRView::ScrollToBodyStart()
{
    const size_t body = FindBodyStart(m_text.data(), m_text.size());
    QTextCursor cursor(document());
    // No body start was found, so the view shows the text from the top.
    if (body == std::string::npos) {
        setTextCursor(cursor);
        verticalScrollBar()->setValue(0);
        return;
    }
    cursor.setPosition(m_map.CharOfByte(body));
    setTextCursor(cursor);
    const QTextBlock block = cursor.block();
    const QRectF box = document()->documentLayout()->blockBoundingRect(block);
    qreal top = box.top();
    if (const QTextLayout* layout = block.layout()) {
        // A long paragraph is one block wrapped over several lines, so the block's top alone could
        // be too high. The offset of the line holding the position is added: block top 300 and
        // line offset 32 scroll to 332.
        const QTextLine line = layout->lineForTextPosition(cursor.position() - block.position());
        if (line.isValid())
            top += line.y();
    }
    verticalScrollBar()->setValue(static_cast<int>(top));
}

// Selects from begin up to but not including end, both byte offsets into m_text. The anchor sits
// at begin and the cursor at end.
QTextCursor CMsgRView::CursorForBytes(size_t begin, size_t end) const
{
    QTextCursor cursor(document());
    cursor.setPosition(m_map.CharOfByte(begin));
    cursor.setPosition(m_map.CharOfByte(end), QTextCursor::KeepAnchor);
    return cursor;
}

// ---- Hit test --------------------------------------------------------------------------

int CMsgRView::CharFromPoint(const QPoint& point) const
{
    if (m_text.empty())
        return -1;
    const int position = cursorForPosition(point).position();
    const int count = static_cast<int>(m_map.Text().size());
    int best = -1;
    qreal bestDistance = 0;
    // The cursor position is a gap between two characters, and the point may lie on either side of
    // it. Both neighbours are tried and the one with the nearer centre wins.
    for (int index : {position - 1, position}) {
        // Line breaks have no glyph to hit and are left out, as are indexes outside the text.
        if (index < 0 || index >= count || m_map.Text()[static_cast<size_t>(index)] == u'\n')
            continue;
        QTextCursor left(document());
        left.setPosition(index);
        QTextCursor right(document());
        right.setPosition(index + 1);
        const QRect a = cursorRect(left);
        const QRect b = cursorRect(right);
        // The character must be on the line at the point's height; a neighbour across a line wrap
        // is dropped.
        if (point.y() < a.top() || point.y() > a.bottom())
            continue;
        // The width is the gap between the cursor positions before and after the character. When
        // the second is on another line or not to the right, 10 pixels are assumed.
        const qreal width = b.top() == a.top() && b.left() > a.left() ? b.left() - a.left() : 10;
        const qreal centre = a.left() + width / 2;
        const qreal distance = std::abs(centre - point.x());
        if (best < 0 || distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    // Rejects points in the empty space beside the text. A character from x = 100 to 108 has its
    // centre at 104, so x = 114 still hits it and x = 115 does not.
    if (best < 0 || bestDistance > 10)
        return -1;
    return static_cast<int>(m_map.ByteOfChar(best));
}
