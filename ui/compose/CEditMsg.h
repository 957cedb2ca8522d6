#pragma once
// The composer: the window in which the user writes one outgoing message (a
// news article, an e-mail or both). Every place that starts a message makes a
// CEditMsg, disables itself and calls Compose; from then on the composer owns
// itself. It prepares the header (reply, follow-up, forward or cancel), runs
// the header dialog, and opens a top-level window with the body and, for a
// reply, the message answered below it. "Send now" and "Hold message till
// later" check the message and hand it to the outbox. When the window goes,
// the opener is enabled and focused again (held weakly: the composer never
// dies with it, nor it with the composer).
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <string>

#include "compose/ComposeHeader.h"
#include "compose/ReplySetup.h"
#include "ui/compose/CEditWnd.h"

class QAction;
class QLabel;
class QTimer;

class CEditMsg : public QMainWindow, public CEditWndHost
{
    Q_OBJECT

public:
    // Menu commands.
    static constexpr int kCmdSave = 32798;
    static constexpr int kCmdPrint = 32799;
    static constexpr int kCmdInsertFile = 32804;
    static constexpr int kCmdChangeFont = 32933;
    static constexpr int kCmdSendNow = 32816;
    static constexpr int kCmdHold = 32817;
    static constexpr int kCmdCancel = 32807;
    static constexpr int kCmdHeader = 32808;
    static constexpr int kCmdHelp = 32851;
    static constexpr int kCmdSpellMessage = 33014;
    static constexpr int kCmdSpellSelection = 33023;
    static constexpr int kCmdSpellOptions = 33022;

    // Milliseconds between the start-up ticks, and their count: a move or a
    // size change before they ran changes no saved placement.
    static constexpr int kTickMs = 100;
    static constexpr int kStartupTicks = 2;

    // An empty header: no server, the newsgroup set sized to the known
    // newsgroups plus one, "X-No-Archive" from the setting.
    CEditMsg();
    ~CEditMsg() override;

    // Copies a newsgroup set into the header; before Compose.
    void SetNewsgroups(const Bitvec& newsgroups);
    // The caller has put text to quote on the clipboard: it is quoted into
    // the body when the window opens.
    void SetQuoteSource(bool quote);

    // Prepares the message, runs the header dialog and opens the window.
    // parent: the window that opened the composer (disabled by the caller);
    // group: of the message answered or forwarded; forwardRecord,
    // replyRecord: record addresses (> 0), else 0; recipients, subject,
    // attachments: replace the prepared ones when given; kind: kCompose*
    // bits; currentGroup: the main window's group (main menu only). Returns
    // whether the window opened; when the header dialog is cancelled the
    // parent is enabled again and the composer deletes itself (later).
    bool Compose(QWidget* parent, igclass* group, int32_t forwardRecord, int32_t replyRecord,
                 const RecipientList* recipients, const char* subject, const AttachmentList* attachments, int kind,
                 igclass* currentGroup);

    // Runs a menu command (also the panes' posted ones and 33033).
    void OnCommand(int id);
    // Inserts a file at the start of the selection: the file dialog until a
    // file is read or the dialog is cancelled.
    void InsertFile();
    // Inserts the file at path (UTF-8 when it is valid UTF-8, else
    // Windows-1252, cut to the room left); false when it cannot be read.
    bool InsertFileAt(const QString& path);
    void ChangeFont();
    void EditHeader();
    // True when the body may go without asking or the user said Yes.
    bool ConfirmDiscard();
    // Closes every open composer, each with its discard question; false when
    // one was kept ("No"), which cancels the main window's close.
    static bool CloseAll();
    // The checks and the submission ("Send now": now set).
    void Send(bool now);

    CEditWnd* Body() const { return m_body; }
    CEditWnd* Answered() const { return m_answered; }
    QLabel* AnsweredCaption() const { return m_caption; }
    ComposeHeader& Header() { return m_header; }
    const AttributionInfo& Attribution() const { return m_info; }
    const ReplyState& Reply() const { return m_reply; }
    bool IsPlacementChanged() const { return m_placementChanged; }
    int StartupCountdown() const { return m_countdown; }
    bool SentNow() const { return m_sendNow; }
    QAction* Action(int id) const;
    // The start-up timer, and one of its ticks (tests drive them).
    QTimer* TickTimer() const { return m_timer; }
    void Tick();

    // CEditWndHost
    void SetFocusedPane(int paneId) override;
    int GetClipboardSource() const override { return m_clipboardSource; }
    void SetClipboardSource(int paneId) override { m_clipboardSource = paneId; }
    void PostCommand(int id) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateWindow();
    void BuildMenus();
    void LoadBodyFont();
    void ApplyFont();
    void FillBody();
    void UpdateCommands();
    CEditWnd* FocusedPane() const;
    void FocusPane(int paneId);
    void StartMarks();
    // The body as it is sent: UTF-8, lines ending CR LF.
    std::string BodyText() const;
    // The given recipients; one that fails the address check goes through
    // CEditAddr until it passes, and is left out when cancelled or emptied.
    void AddGivenRecipients(const RecipientList& recipients);
    // A reply address that is not taken as it is: CEditAddr confirms or mends it.
    void ConfirmReplyAddress();
    void PlaceSignature();
    void SpellOptions();
    // Submits on a worker while the encoding box shows; the result's error
    // text when nothing was stored, else empty.
    bool SubmitMessage(class OutgoingMessage& message, bool now, std::string* error);

    ComposeHeader m_header;
    AttributionInfo m_info;
    ReplyState m_reply;
    QPointer<QWidget> m_parent;
    igclass* m_group = nullptr;
    int m_kind = 0;
    std::string m_preload;  // the forward's text
    const struct Signature* m_signatureAtOpen = nullptr;

    CEditWnd* m_body = nullptr;
    CEditWnd* m_answered = nullptr;
    QLabel* m_caption = nullptr;
    QWidget* m_panes = nullptr;
    int m_focusedPane = CEditWnd::kBodyPane;
    int m_clipboardSource = 0;

    bool m_sendNow = false;
    bool m_closingAllowed = false;
    bool m_placementChanged = false;
    bool m_windowOpen = false;
    int m_countdown = kStartupTicks;
    QTimer* m_timer = nullptr;

    QString m_fontFace;
    int m_fontTwips = 195;
};

// What every window does to start a message: disables parent, makes a
// composer (with the quote source when quoteSource is set) and calls
// CEditMsg::Compose with the other arguments. Returns the composer when its
// window opened, else null (the parent is enabled again).
CEditMsg* StartComposer(QWidget* parent, igclass* group, int32_t forwardRecord, int32_t replyRecord,
                        const RecipientList* recipients, const char* subject, const AttachmentList* attachments,
                        int kind, igclass* currentGroup = nullptr, bool quoteSource = false);
