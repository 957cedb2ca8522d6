#pragma once
// A pane of the composer: the body the user writes in (pane 1), or the
// read-only text of the message answered (pane 2). Text copied from the
// answered pane is quoted, with the identity's attribution the first time,
// when it is pasted into the body; every paste (keys, menu, the composer's
// command) goes through Paste so this always happens. Only plain text is
// pasted or dropped, and a pane holds at most kComposeTextLimit characters.
#include <QPlainTextEdit>
#include <string>

#include "compose/ComposeHeader.h"

class QMenu;

// What a pane asks of the window that holds it (the composer).
class CEditWndHost
{
public:
    virtual ~CEditWndHost() = default;
    // The pane that has the focus.
    virtual void SetFocusedPane(int paneId) = 0;
    // The pane the clipboard text was copied from (1 body, 2 answered), 0 for none.
    virtual int GetClipboardSource() const = 0;
    virtual void SetClipboardSource(int paneId) = 0;
    // Runs a composer command later, on the window thread: 32800 undo, 32801
    // cut, 32802 copy, 32803 paste, 32805 select all, 33033 focus the body
    // and paste the answered pane's selection there.
    virtual void PostCommand(int id) = 0;
};

class CEditWnd : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int kBodyPane = 1;
    static constexpr int kAnsweredPane = 2;

    static constexpr int kCmdUndo = 32800;
    static constexpr int kCmdCut = 32801;
    static constexpr int kCmdCopy = 32802;
    static constexpr int kCmdPaste = 32803;
    static constexpr int kCmdSelectAll = 32805;
    static constexpr int kCmdQuoteSelection = 33033;

    // wrapColumn: the column quoted text is rewrapped to, 0 for none. info
    // (the composer's, outliving the pane) feeds the attribution; null for none.
    CEditWnd(CEditWndHost* host, int paneId, bool readOnly, int wrapColumn, const AttributionInfo* info,
             QWidget* parent = nullptr);

    int GetPaneId() const { return m_paneId; }
    bool IsAttributionInserted() const { return m_attributionInserted; }

    // Turns the clipboard's plain text into quoted text on the clipboard (the
    // attribution only on this pane's first quote) and makes the body the
    // clipboard's source, so a further paste pastes it as it is.
    void QuoteClipboard();
    // Pastes the clipboard's plain text at the caret, quoting it first when it
    // was copied from the answered pane. Nothing in a read-only pane.
    void Paste();
    // Copy and cut, making this pane the clipboard's source. Cut copies in a
    // read-only pane.
    void Copy();
    void Cut();
    // Replaces the text, cut at the pane's limit.
    void SetText(const QString& text);
    // Below 0 the caret goes to the start; otherwise to that character, and
    // its line becomes the first one shown.
    void ScrollToPosition(int position);
    // Shows the stored text of the message answered (bytes, shown as the
    // reader shows them), scrolled so that the line at byte offset bodyStart
    // (-1 for none) is the first one shown.
    void ShowAnsweredText(const std::string& text, int bodyStart);

    // The context menu with the items greyed as the pane's state says; the
    // caller owns it.
    QMenu* CreateContextMenu(QWidget* parent);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Characters that may still be added in place of the selection.
    int Room() const;

    CEditWndHost* m_host;
    int m_paneId;
    int m_wrapColumn;
    const AttributionInfo* m_info;
    bool m_attributionInserted = false;
};
