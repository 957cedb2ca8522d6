#pragma once
// The reading window's text: a read-only rich-text control that shows one
// stored message with the reading window's marking of links, addresses,
// attached-file markers, quoted text and keywords. The text goes in as
// characters; the spans' looks are applied per block from the attribute
// vector by a highlighter, never as markup. A long message is put in by its
// first 256 KB, painted, and the rest appended in idle slices; find, copy,
// print and saving finish the fill first.
//
// Files: CMsgView.cpp (showing, fill, formats), CMsgViewInput.cpp (clicks,
// keys, context menu, find, keywords, ROT-13, font, copy).
#include <QPointer>
#include <QTextEdit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/ByteCharMap.h"

class QMenu;
class QTextDocument;
class QTimer;
class ReadingWindowOwner;
class SpanHighlighter;
class igclass;

namespace msgview {
// Commands of the context menu.
constexpr int kCmdSaveFile = 32973;
constexpr int kCmdSaveFileAs = 32974;
constexpr int kCmdPrint = 32928;
constexpr int kCmdCopy = 32868;
constexpr int kCmdNextKeyword = 32867;
constexpr int kCmdPreviousKeyword = 32870;
constexpr int kCmdRot13 = 33005;
constexpr int kCmdChangeFont = 32935;
// The first fill puts this many bytes in before the first paint: many
// screens, yet small, because the rest goes into a second document that
// starts with the same bytes.
constexpr size_t kFirstFillBytes = 64 * 1024;
// One idle slice of the rest of the fill.
constexpr size_t kSliceBytes = 320 * 1024;

// One coloured span in characters of the shown text: [start, end), its
// kind bits (0xFC).
struct Span
{
    int32_t start;
    int32_t end;
    uint8_t kind;
};

// The spans of an attribute vector (one byte per byte of the text), in
// characters of the shown text through map; a span still open at the end of
// the text ends there.
std::vector<Span> SpansOf(const uint8_t* attrs, size_t length, const ByteCharMap& map);
}  // namespace msgview

class CMsgView : public QTextEdit
{
    Q_OBJECT
public:
    explicit CMsgView(QWidget* parent = nullptr);
    ~CMsgView() override;

    // Shows the record of owner's group (read under owner's lock); "Unable
    // to open this message" when it cannot be read.
    void ShowRecord(ReadingWindowOwner* owner, int32_t record);
    // Shows a stored text as given (bytes, without the record): used for
    // the shown message after it was read elsewhere, and by tests.
    void ShowBytes(igclass* group, int32_t record, const std::string& bytes, const char* subject,
                   const char* subFolder);
    // A plain text in the italic message font (record -1, 0 for "").
    void ShowText(const char* text);

    // Puts in what the idle fill has not yet (find, copy, print, save).
    void FinishFill();
    bool IsFilled() const { return m_filled >= m_bytes.size(); }

    // ---- Operations of the reading window ----
    // Find with the dialog or again (backwards); see FindText for the search.
    void Find(bool withDialog, bool backwards);
    // The search itself: from the selection (or all from the start), with
    // flags 4 match case and 2 whole word; false when nothing was found
    // (no box).
    bool FindText(const QString& what, int flags, bool backwards, bool fromStart);
    void SelectNextKeyword();
    void SelectPreviousKeyword();
    bool HasKeywordAfterCaret() const;
    bool HasKeywordBeforeCaret() const;
    bool HasSelectionText() const { return textCursor().hasSelection(); }
    void CopySelection();
    void Rot13();
    void ChangeFont();
    void PrintMessage();

    // ---- What is shown ----
    int32_t Record() const { return m_record; }
    const std::string& Bytes() const { return m_bytes; }
    const std::vector<uint8_t>& Attributes() const { return m_attrs; }
    const std::vector<msgview::Span>& Spans() const { return m_spans; }
    // The character index of byte i of the shown text.
    int32_t CharOfByte(size_t i) const;
    // The byte index of character c (the first byte at or after it).
    size_t ByteOfChar(int32_t c) const;
    // The attribute byte at a point of the viewport, -1 for none (a point on
    // the first line hits as any other).
    int AttributeAt(const QPoint& viewportPoint, size_t* byteOut = nullptr) const;
    // The text of the span around byte i.
    std::string SpanText(size_t i) const;
    // A click on an e-mail address: a composer with it as the recipient.
    void ComposeToAddress(const std::string& span);
    // The path of the attached-file marker around byte i (through the
    // record's saved-file list), empty when it names no saved file.
    std::string AttachmentPathAt(size_t i) const;
    const std::string& RightClickedFile() const { return m_rightClickedFile; }
    int FindFlags() const { return m_findFlags; }
    QMenu* ContextMenu() const { return m_menu; }
    // A click on byte i, as a left click there does it.
    void ClickAt(size_t i);

    // The owner of the shown record (the reading window's opener).
    void SetOwner(ReadingWindowOwner* owner) { m_owner = owner; }
    // Called when a fill slice ends and when the fill is complete.
    std::function<void()> onFilled;

signals:
    // Context-menu commands the reading window carries out (print, save).
    void commandRequested(int id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void Clear();
    void Render();
    void FillSlice();
    // The filled second document takes the shown one's place.
    void TakeFilledDocument();
    void ApplyFont(bool italic);
    void BuildMenu();
    void OpenAttachment(const std::string& path);
    size_t FirstBodyByte(bool* found) const;
    int KeywordStartAfter(int32_t c) const;
    int KeywordBefore(int32_t c) const;

    ReadingWindowOwner* m_owner = nullptr;
    igclass* m_group = nullptr;
    int32_t m_record = 0;
    std::string m_bytes;
    std::vector<uint8_t> m_attrs;
    ByteCharMap m_map;
    std::vector<msgview::Span> m_spans;
    std::string m_subject;
    std::string m_subFolder;
    std::string m_rightClickedFile;
    int m_findFlags = 0;
    bool m_italic = false;
    // Bytes of m_bytes in the document.
    size_t m_filled = 0;
    QTimer* m_fillTimer = nullptr;
    SpanHighlighter* m_highlighter = nullptr;
    // The whole text while the fill grows it (null when none is pending).
    QTextDocument* m_pending = nullptr;
    SpanHighlighter* m_pendingHighlighter = nullptr;
    QMenu* m_menu = nullptr;
    bool m_pressOnLink = false;
    // The text in the control differs from the shown one (ROT-13).
    bool m_changedText = false;
};
