#pragma once
// The message pane under the message list: one stored message of the
// current group, a status text of the list, or a notice in red. Text goes in
// as characters with formats, never as markup. Links, addresses, attached-file
// markers, quoted text and keywords come from the attribute vector over the
// stored bytes; a byte-to-character map ties them to the shown text.
#include <QPointer>
#include <QTextEdit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reader/ByteCharMap.h"
#include "reader/MessageAttributes.h"

class igclass;
class MsgBase;
class QMenu;
class QAction;

// What the pane asks of the main window and the message list; the frame
// installs them. Each may be empty (the pane then does without).
struct PaneFrameHooks
{
    std::function<void(bool on)> setPrintEnabled;
    std::function<void(bool on)> setFindEnabled;
    std::function<void(bool on)> setFindNextEnabled;
    // The pane took the focus: "Find" and "Find next occurrence" go to it.
    std::function<void()> takeFindTarget;
    // Lays the splitter out once more (the first message shown).
    std::function<void()> nudgeSplitter;
    std::function<void()> focusList;
    // The list's key command (id 1000) with a code and its data.
    std::function<void(int code, intptr_t data)> postListKey;
    // Deletes the list's selected messages, or the thread of the selection.
    std::function<void(bool thread)> deleteMessages;
    // A "news:" link, with the sender and date of the shown message.
    std::function<void(const char* link, const char* sender, double date)> openNewsLink;
};

// Commands of the pane's context menu.
enum PaneCommand : int
{
    kPaneDeleteMessage = 32774,
    kPaneDeleteThread = 32975,
    kPaneSaveFile = 32973,
    kPaneSaveFileAs = 32974,
    kPanePrint = 32928,
    kPaneCopy = 32868,
    kPaneNextKeyword = 32867,
    kPanePreviousKeyword = 32870,
    kPaneRot13 = 33005,
    kPaneChangeFont = 32935,
};

class CMsgRView : public QTextEdit
{
    Q_OBJECT
public:
    explicit CMsgRView(QWidget* parent = nullptr);
    ~CMsgRView() override;

    // The one pane of the main window (the last one made), or null.
    static CMsgRView* Instance();
    void SetFrameHooks(PaneFrameHooks hooks) { m_hooks = std::move(hooks); }

    // --- What is shown ---
    // A stored message of group, scrolled to its first body line. findText
    // (or null) marks its words. Nothing happens when the same message with
    // the same find text is shown.
    void ShowStoredMessage(igclass* group, int32_t record, const char* findText);
    // A status text of the list; key (0 for none) lets ClearIfShowing remove it.
    void ShowStatusText(const char* text, int64_t key);
    // A notice in red.
    void ShowAlertText(const char* text);
    // Empties the pane when key is the shown record or the status text's key.
    void ClearIfShowing(int64_t key);
    // The list shows a status text for a message still being fetched.
    void SetPendingMessage(igclass* group, int64_t key, const char* subject);
    // The record when one is shown, else the status text's key, else 0.
    int64_t GetShownKey() const;
    bool IsShowingAlert() const { return m_notice; }
    void SetFetchKey(int64_t key) { m_fetchKey = key; }
    int64_t GetFetchKey() const { return m_fetchKey; }

    // --- Commands ---
    int CopySelection();
    int CopyBody();
    void PageDown();
    void OnFind();
    void OnFindNext();
    void OnPrint();
    void OnSaveFile();
    void OnSaveFileAs();
    void SelectNextKeyword();
    void SelectPreviousKeyword();
    void OnRot13();
    void OnChangeFont();
    // Runs a command of the context menu.
    void RunCommand(int id);
    // A right click at point (viewport coordinates): remembers the attached
    // file under it and sets the menu's items; returns the menu.
    QMenu* PrepareContextMenu(const QPoint& point);
    QAction* MenuAction(int id) const;

    // --- Hit test and clicks ---
    // Byte offset of the character at point (viewport coordinates), -1 when
    // the point is more than 10 pixels from that character's centre.
    int CharFromPoint(const QPoint& point) const;
    // What a left click at the byte does (links, addresses, markers); false
    // when the byte is not in a clickable span.
    bool OnLinkClick(size_t byte);
    // The saved file an attached-file marker at byte names: only an entry of
    // the record's saved-file list with that very name. Empty otherwise.
    std::string AttachmentPathAt(size_t byte);

    // --- What is shown, for the frame and tests ---
    const std::string& ShownText() const { return m_text; }
    const std::vector<uint8_t>& Attributes() const { return m_attrs; }
    const ByteCharMap& CharMap() const { return m_map; }
    int32_t ShownRecord() const { return m_record; }
    igclass* ShownGroup() const { return m_group; }
    const std::string& Subject() const { return m_subject; }
    const std::string& RightClickedFile() const { return m_rightClickedFile; }
    // The character index of a byte of the shown text.
    int CharOfByte(size_t byte) const { return m_map.CharOfByte(byte); }
    // The address and subject the composer was last started with.
    const std::string& LastComposeAddress() const { return m_composeAddress; }
    const std::string& LastComposeSubject() const { return m_composeSubject; }

    // The stored-message font (registry "mrvfn", "mrvfs"; sans-serif 9.75 pt).
    static QFont StoredMessageFont();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    enum class Look
    {
        Stored,
        Status,
        Notice,
    };
    void SetText(std::string text);
    void Render(Look look);
    void ScrollToBodyStart();
    void ReadShownMessage();
    void ComposeToAddress(size_t byte);
    void MarkAttachmentOpened();
    void MarkFilesSaved();
    void UpdateRecordFlags(bool saved);
    void SetChangeFontEnabled(bool on);
    void SetPrintEnabled(bool on);
    MsgBase* Base() const;
    QTextCursor CursorForBytes(size_t begin, size_t end) const;
    // Byte offset of a character index.
    size_t ByteOfChar(int index) const { return m_map.ByteOfChar(index); }
    // Keyword span starts: [begin, end] in bytes.
    bool KeywordSpanAfter(size_t byte, size_t* begin, size_t* end) const;
    bool KeywordSpanBefore(size_t byte, size_t* begin, size_t* end) const;

    PaneFrameHooks m_hooks;
    igclass* m_group = nullptr;
    int32_t m_record = 0;  // > 0 a stored message; -1 a text; 0 empty
    std::string m_text;    // stored bytes without CRs
    std::vector<uint8_t> m_attrs;
    ByteCharMap m_map;
    int64_t m_textKey = 0;
    int64_t m_fetchKey = 0;
    std::string m_subject;
    std::string m_sender;
    double m_date = 0;
    std::string m_subFolder;
    std::string m_findText;
    bool m_hasFindText = false;
    bool m_notice = false;
    bool m_arrow = false;
    std::string m_rightClickedFile;
    std::string m_composeAddress;
    std::string m_composeSubject;
    QMenu* m_menu = nullptr;
    std::map<int, QAction*> m_actions;
    bool m_firstRendered = false;
};
