/*
 * Runs one outgoing message from header dialog to outbox. StartComposer disables the opener and
 * calls Compose, which fills m_header from the forward, the reply and the caller's values, lets
 * the header dialog change it, and only then has CreateWindow build the menus, the panes and the
 * first body text. Menu actions and commands posted by the panes meet in OnCommand, where
 * m_focusedPane decides which pane they act on. Send reads m_header and the body, asks its
 * questions in a fixed order and closes the window only after the outbox has stored the message.
 * The flags m_closingAllowed and m_sendNow carry that outcome to closeEvent, so they must be set
 * before close is called. The destructor gives the opener back its focus.
 */
#include "ui/compose/CEditMsg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <vector>

#include "compose/Identity.h"
#include "compose/OutgoingMessage.h"
#include "compose/Remailer.h"
#include "compose/SendChecks.h"
#include "compose/Signature.h"
#include "core/Dates.h"
#include "core/Paths.h"
#include "core/Registry.h"
#include "core/TextConvert.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/compose/CMsgHead.h"
#include "ui/compose/CSmtpNeed.h"
#include "ui/compose/CSpellOps.h"
#include "ui/compose/CUsenetNeed.h"
#include "ui/compose/HeaderDialogs.h"
#include "ui/compose/SpellCheckControl.h"
#include "ui/compose/SpellMarks.h"
#include "ui/compose/StatusDialogs.h"

namespace {

constexpr const char* kPlacementName = "EditMsg";
constexpr const char* kRegFontFace = "emfn";
constexpr const char* kRegFontSize = "emfs";
constexpr const char* kRegLastInsert = "LastIns";
constexpr const char* kDefaultFace = "Arial";
// Twips are twentieths of a point, so 195 is 9.75 points.
constexpr int kDefaultTwips = 195;
// Size of the buffer the face name is read into, terminator included; ChangeFont therefore stores
// at most 199 bytes.
constexpr int kFaceSize = 200;
constexpr int kInsertPathSize = 400;
constexpr int kHelpTopic = 24;

// Program texts (bytes) as the panes show them: line ends become the
// editor's, other control characters stay.
QString PaneText(const std::string& bytes)
{
    QString text = DisplayString(bytes.c_str());
    // Dropping each CR turns CR LF into the bare LF the editor uses as its line end; BodyText puts
    // the CR back for sending.
    text.remove(QLatin1Char('\r'));
    return text;
}

// The text a signature puts into the body, with its blank line and separator
// when withFlags is set; empty for a signature without text.
std::string SignatureBlock(const Signature* signature, bool withFlags)
{
    if (signature == nullptr || !signature->text || signature->text->empty())
        return {};
    std::string block;
    // With both flags set, a signature "Bob" gives CR LF CR LF, "-- ", CR LF, "Bob". Without
    // kBlankLineFlag it starts with a single CR LF. When withFlags is false the flags are not
    // looked at: the block is two line ends and the text, with no separator.
    if (!withFlags) {
        block = "\r\n\r\n";
    } else {
        block = (signature->flags & Signature::kBlankLineFlag) != 0 ? "\r\n\r\n" : "\r\n";
        if ((signature->flags & Signature::kSeparatorFlag) != 0)
            block += "-- \r\n";
    }
    return block + *signature->text;
}

// File contents as text: UTF-8 when valid, else Windows-1252.
QString DecodeFileText(const QByteArray& data)
{
    // The file is judged as a whole: one invalid sequence sends all of it through the Windows-1252
    // branch, where each byte is converted by itself.
    if (IsValidUtf8(data.constData(), static_cast<size_t>(data.size())))
        return QString::fromUtf8(data);
    QString text;
    text.reserve(data.size());
    // Byte by byte, so a NUL in the file does not end the text.
    for (char c : data) {
        char in[2] = {c, 0};
        char out[8] = {};
        // A NUL byte is dropped here, because as a one-character string it would convert to
        // nothing anyway.
        if (c == 0)
            continue;
        Windows1252ToUtf8(in, out, sizeof out);
        text += QString::fromUtf8(out);
    }
    return text;
}

// Cuts text to at most room UTF-16 units without splitting a character.
QString CutToRoom(QString text, int room)
{
    if (room <= 0)
        return {};
    if (text.size() <= room)
        return text;
    int end = room;
    // A high surrogate just before the cut has lost its second half, so it goes too. With room 5
    // and a surrogate pair at units 4 and 5, the result has 4 units.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    text.truncate(end);
    return text;
}

// Zero stands for wrapping switched off; CreateWindow passes the result to both panes.
int WrapColumn() { return cfg.wrapSentLines.Get() != 0 ? static_cast<int>(cfg.wrapColumn.Get()) : 0; }

}  // namespace

CEditMsg::CEditMsg()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("New message"));
    // Newsgroup indexes can have gaps, so the set is sized by the larger of the count and the
    // highest index plus one. With 5 entries and a highest index of 9 the size is max(5, 10) + 1 =
    // 11.
    m_header.newsgroups.Create(std::max<int32_t>(g_NgTable.EntryCount(), g_NgTable.HighestIndex() + 1) + 1);
    m_header.noArchive = cfg.composerOption261.Get() != 0;
}

// The marks are stopped while m_body still exists, since Qt deletes the child widgets only after
// this body has run. m_parent is null when the opener is already gone, or when Compose has given
// it back itself after a cancelled header dialog.
CEditMsg::~CEditMsg()
{
    if (m_body != nullptr)
        StopSpellMarks(m_body);
    if (m_parent) {
        m_parent->setEnabled(true);
        m_parent->activateWindow();
        m_parent->setFocus();
    }
}

void CEditMsg::SetNewsgroups(const Bitvec& newsgroups) { m_header.newsgroups = newsgroups; }

// Only stores the wish; FillBody acts on it once and clears it.
void CEditMsg::SetQuoteSource(bool quote) { m_header.quoteAtStart = quote; }

// ---- Opening ---------------------------------------------------------------------

void CEditMsg::AddGivenRecipients(const RecipientList& recipients)
{
    // The given list replaces the prepared recipients, so an empty list leaves the message with
    // none.
    m_header.recipients.clear();
    for (const RecipientNode& given : recipients) {
        // An address from a post or a link becomes a recipient only once it
        // passes; the user mends it, empties it or cancels (left out). It is
        // checked whole: a cut address could pass as another one.
        std::string address = given.address;
        // Only a kUnsafe result opens the dialog. Confirm works on the local copy, so a mended
        // address is what gets added and the caller's list stays as it was.
        if (CheckReplyAddress(address) == ReplyAddressCheck::kUnsafe && !CEditAddr::Confirm(m_parent, &address))
            continue;
        if (!address.empty())
            m_header.recipients.push_back({address});
    }
}

void CEditMsg::ConfirmReplyAddress()
{
    // Nothing to ask when the address was accepted outright or the reply has none.
    if (m_reply.addressCheck == ReplyAddressCheck::kAccept || m_reply.replyAddress.empty())
        return;
    std::string address = m_reply.replyAddress;
    if (CEditAddr::Confirm(m_parent, &address)) {
        AcceptReplyAddress(&m_header, address);  // an emptied address adds none
    } else if (m_reply.addressCheck == ReplyAddressCheck::kConfirm) {
        // Cancel keeps an address that only named "spam" or "remove"; a
        // doubtful one never becomes a recipient unchanged.
        AcceptReplyAddress(&m_header, m_reply.replyAddress);
    }
}

// The order matters: the forward and the reply fill the header first, then the caller's subject,
// attachments and recipients overwrite what they prepared. A null pointer means "keep the prepared
// value", while an empty list replaces it. The header dialog comes last and shows the combined
// result.
bool CEditMsg::Compose(QWidget* parent, igclass* group, int32_t forwardRecord, int32_t replyRecord,
                       const RecipientList* recipients, const char* subject, const AttachmentList* attachments,
                       int kind, igclass* currentGroup)
{
    m_parent = parent;
    m_group = group;
    m_kind = kind;
    m_header.currentGroup = currentGroup;

    if (forwardRecord > 0 && group != nullptr)
        PrepareForward(group, forwardRecord, &m_header, &m_preload);

    // The two lambdas let PrepareReply translate between newsgroup names and indexes without using
    // the newsgroup table itself. The group's server is copied below only when no reply is being
    // prepared, and a negative serverId is left out.
    if (replyRecord > 0 && group != nullptr) {
        NewsgroupLookup lookup;
        lookup.findByName = [](const std::string& name) { return static_cast<int>(NgFindByName(name.c_str())); };
        lookup.nameOf = [](int index) {
            char name[200] = "";
            NgGetName(index, name, sizeof name);
            return std::string(name);
        };
        // Given recipients (a link's) replace the reply address: it is not asked about.
        if (PrepareReply(group, replyRecord, kind, lookup, &m_header, &m_info, &m_reply) && recipients == nullptr)
            ConfirmReplyAddress();
    } else if (group != nullptr && group->serverId >= 0) {
        m_header.serverId = group->serverId;
    }

    // Control characters go before the cut, so the length limit is spent on characters that stay.
    // A line end left in the subject could otherwise end the header line early.
    if (subject != nullptr)
        m_header.subject = RemoveControlCharacters(subject).substr(0, kComposeSubjectSize - 1);
    if (attachments != nullptr)
        m_header.attachments = *attachments;
    if (recipients != nullptr)
        AddGivenRecipients(*recipients);

    // Works on m_header before any composer window exists; the null second argument marks that
    // there is no composer to refer to yet, unlike in EditHeader.
    CMsgHead head(m_header, nullptr, parent);
    if (RunModalDialog(&head, QDialog::Accepted) != QDialog::Accepted) {
        if (m_parent) {
            m_parent->setEnabled(true);
            m_parent->activateWindow();
        }
        // Cleared so that the destructor, which runs later from the event loop, does not enable
        // and activate the opener a second time.
        m_parent = nullptr;
        // The window was never shown, so no close will trigger WA_DeleteOnClose. Deleting later
        // also keeps the object alive until this call has returned.
        deleteLater();
        return false;
    }
    CreateWindow();
    return true;
}

void CEditMsg::LoadBodyFont()
{
    char face[kFaceSize] = "";
    if (ReadRegString(RegRoot::CurrentUser, kRegFontFace, face, sizeof face) != 0 && face[0] != '\0')
        m_fontFace = DisplayString(face);
    else
        m_fontFace = QString::fromLatin1(kDefaultFace);
    uint32_t twips = 0;
    // A stored size counts only between 1 and 19999 twips; a missing value or one outside that
    // range gives kDefaultTwips.
    m_fontTwips = ReadRegDword(RegRoot::CurrentUser, kRegFontSize, &twips) != 0 && twips > 0 && twips < 20000
                      ? static_cast<int>(twips)
                      : kDefaultTwips;
}

void CEditMsg::ApplyFont()
{
    QFont font(m_fontFace);
    // An inch has 1440 twips, so 195 twips at 96 dpi are 195 * 96 / 1440 = 13 pixels. The lower
    // bound of 1 is there because setPixelSize does not accept 0.
    font.setPixelSize(std::max(1, m_fontTwips * logicalDpiY() / 1440));
    for (CEditWnd* pane : {m_body, m_answered}) {
        if (pane == nullptr)
            continue;
        // The cursor is saved and set again so that a font change keeps the caret and the
        // selection.
        const QTextCursor cursor = pane->textCursor();
        pane->setFont(font);
        pane->document()->setDefaultFont(font);
        pane->setTextCursor(cursor);
    }
}

void CEditMsg::CreateWindow()
{
    // The panes receive the address of m_info, so the names are filled in before the panes are
    // made. EditHeader updates the same object when they change.
    m_info.identityName = m_header.identityName;
    m_info.accountName = m_header.accountName;
    m_signatureAtOpen = m_header.signature;

    // First use, or no usable saved placement: a fixed position and size instead.
    if (!LoadWindowPlacement(kPlacementName, this)) {
        move(10, 10);
        resize(600, 400);
    }
    setWindowTitle(DisplayString(m_header.subject.c_str()));
    BuildMenus();

    m_panes = new QWidget(this);
    auto* layout = new QVBoxLayout(m_panes);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(2);
    const int wrap = WrapColumn();
    m_body = new CEditWnd(this, CEditWnd::kBodyPane, false, wrap, &m_info, m_panes);
    m_body->setObjectName(QStringLiteral("1"));
    layout->addWidget(m_body, 60);
    // The lower pane exists only when there is an answered text to show. In a new message,
    // m_answered and m_caption stay null, which is why the other methods test m_answered before
    // using it.
    if (m_reply.bodyStart >= 0 || !m_reply.text.empty()) {
        m_caption = new QLabel(m_panes);
        m_caption->setTextFormat(Qt::PlainText);
        m_caption->setAlignment(Qt::AlignCenter);
        m_caption->setText(QStringLiteral("Message from %1").arg(DisplayString(m_reply.sender.c_str())));
        layout->addWidget(m_caption);
        m_answered = new CEditWnd(this, CEditWnd::kAnsweredPane, true, wrap, &m_info, m_panes);
        m_answered->setObjectName(QStringLiteral("2"));
        m_answered->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(m_answered, 40);
    }
    setCentralWidget(m_panes);

    // Comes after both panes exist, because ApplyFont sets the font on the panes it finds.
    LoadBodyFont();
    ApplyFont();
    // The command for checking selected text depends on the body's selection, so each selection
    // change refreshes the menu states.
    connect(m_body, &QPlainTextEdit::selectionChanged, this, &CEditMsg::UpdateCommands);

    FillBody();
    // The quoted text and the signature just filled in do not count as a change to the document.
    m_body->document()->setModified(false);
    StartMarks();

    // From here on CloseAll finds this composer, and moves and resizes can count as the user's.
    // Placing the window above happened before the flag was set, so it did not.
    m_windowOpen = true;
    // Opened from a modal window (the address book): the composer belongs to
    // it, so that window's modality does not shut it out of keys and menus.
    // The opener stays disabled until the composer goes.
    if (m_parent && m_parent->window()->isModal()) {
        QWidget* owner = m_parent->window();
        // windowHandle returns null until a native window exists; calling winId on both windows
        // creates them, so the transient parent can be set before show.
        owner->winId();
        winId();
        windowHandle()->setTransientParent(owner->windowHandle());
    }
    show();
    if (m_answered != nullptr)
        m_answered->ShowAnsweredText(m_reply.text, m_reply.bodyStart);
    m_focusedPane = CEditWnd::kBodyPane;
    m_body->setFocus();
    activateWindow();
    UpdateCommands();

    // Two ticks of 100 ms bring m_countdown to zero. Until then the move and resize events that
    // showing the window causes are not taken for the user's.
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &CEditMsg::Tick);
    m_timer->start();
}

void CEditMsg::StartMarks()
{
    // Only the lowest bit of the option decides about marking; the other bits are ignored here.
    if ((cfg.spellingOption.Get() & 1) != 0)
        StartSpellMarks(m_body);
}

void CEditMsg::FillBody()
{
    const Signature* signature = m_header.signature;
    const std::string block = SignatureBlock(signature, true);
    // Three starts exclude each other: a forward, a cancel message, and everything else. A forward
    // has the signature above the forwarded text and the cursor at the very top, so the user
    // writes before both.
    if (!m_preload.empty()) {
        m_body->SetText(PaneText(block + m_preload));
        m_body->moveCursor(QTextCursor::Start);
        return;
    }
    // A cancel message gets a generated body and no signature, even when the header has one.
    if (IsCancelSubject(m_header.subject)) {
        char date[100] = "";
        FormatDate(date, "%u", GetUtcNow());
        std::string text = "Canceling a message on ";
        text += date;
        text += " GMT\r\nOriginal subject: \"" + m_header.answeredSubject + "\"\r\n";
        // The ID is whatever follows the first 12 characters of the subject. The length test keeps
        // substr from throwing on a shorter subject; the line then ends with an empty ID.
        text += "Original Message-ID: " + (m_header.subject.size() > 12 ? m_header.subject.substr(12) : "") + "\r\n";
        m_body->SetText(PaneText(text));
        m_body->moveCursor(QTextCursor::End);
        return;
    }
    bool quoted = false;
    if (m_header.quoteAtStart) {
        // Cleared before use, so the clipboard is quoted only once.
        m_header.quoteAtStart = false;
        m_body->QuoteClipboard();
        m_body->Paste();
        quoted = true;
    }
    if (!block.empty()) {
        QTextCursor cursor = m_body->textCursor();
        // The block goes in at the cursor and the cursor then returns to where the block begins.
        // What the user types therefore lands above the signature, and below the quote if there is
        // one.
        const int at = cursor.selectionStart();
        cursor.insertText(PaneText(block));
        cursor.setPosition(at);
        m_body->setTextCursor(cursor);
    } else if (quoted) {
        m_body->moveCursor(QTextCursor::End);
    }
}

void CEditMsg::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("Menu Bar"));
    // The object name is the command id in decimal, which is how Action finds the entry again. The
    // action is returned so that the caller can grey it.
    auto add = [this](QMenu* menu, int id, const char* text) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::number(id));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return action;
    };
    // These entries sit directly on the menu bar and run their command at once, without opening a
    // menu.
    auto addTop = [this, bar](int id, const char* text) {
        QAction* action = bar->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::number(id));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // Saving and printing a draft are not offered: the entries stay, greyed.
    add(file, kCmdSave, "&Save")->setEnabled(false);
    add(file, kCmdPrint, "&Print")->setEnabled(false);
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    add(edit, CEditWnd::kCmdUndo, "&Undo");
    add(edit, CEditWnd::kCmdCut, "Cu&t");
    add(edit, CEditWnd::kCmdCopy, "&Copy");
    add(edit, CEditWnd::kCmdPaste, "&Paste");
    add(edit, kCmdInsertFile, "&Insert file");
    add(edit, CEditWnd::kCmdSelectAll, "Select &All");
    add(edit, kCmdChangeFont, "Change font");
    QMenu* send = bar->addMenu(QStringLiteral("&Send"));
    add(send, kCmdSendNow, "&Send now");
    add(send, kCmdHold, "&Hold message till later");
    addTop(kCmdCancel, "&Cancel");
    addTop(kCmdHeader, "&Header");
    addTop(kCmdHelp, "&Help");
    QMenu* spell = bar->addMenu(QStringLiteral("S&pellcheck"));
    add(spell, kCmdSpellMessage, "Spell check the message");
    add(spell, kCmdSpellSelection, "Spell check selected text");
    add(spell, kCmdSpellOptions, "Spell checking options");
    // The states depend on the focused pane and the selection, so they are brought up to date just
    // before a menu opens.
    for (QMenu* menu : {file, edit, send, spell})
        connect(menu, &QMenu::aboutToShow, this, &CEditMsg::UpdateCommands);
}

// The panes also have numeric object names, "1" and "2", but the search is limited to QAction
// objects. Returns null for an id that has no menu entry.
QAction* CEditMsg::Action(int id) const { return findChild<QAction*>(QString::number(id)); }

void CEditMsg::UpdateCommands()
{
    const bool bodyFocused = m_focusedPane == CEditWnd::kBodyPane;
    // The answered pane is read-only, so cutting and pasting are offered only while the body has
    // the focus.
    if (QAction* cut = Action(CEditWnd::kCmdCut))
        cut->setEnabled(bodyFocused);
    if (QAction* paste = Action(CEditWnd::kCmdPaste))
        paste->setEnabled(bodyFocused);
    if (QAction* selection = Action(kCmdSpellSelection))
        selection->setEnabled(bodyFocused && m_body != nullptr && m_body->textCursor().hasSelection());
}

// ---- Panes and commands -------------------------------------------------------------

void CEditMsg::SetFocusedPane(int paneId)
{
    m_focusedPane = paneId;
    UpdateCommands();
}

CEditWnd* CEditMsg::FocusedPane() const
{
    // Falls back to the body when the message has no answered pane.
    return m_focusedPane == CEditWnd::kAnsweredPane && m_answered != nullptr ? m_answered : m_body;
}

void CEditMsg::FocusPane(int paneId)
{
    CEditWnd* pane = paneId == CEditWnd::kAnsweredPane && m_answered != nullptr ? m_answered : m_body;
    if (pane != nullptr)
        pane->setFocus();
    // Records the pane that was really chosen rather than the one asked for: a request for the
    // answered pane in a new message ends in the body.
    m_focusedPane = pane == m_answered ? CEditWnd::kAnsweredPane : CEditWnd::kBodyPane;
}

void CEditMsg::PostCommand(int id)
{
    // The command is queued and runs from the event loop after the caller has returned, not inside
    // the pane's own handler. The weak pointer covers a composer that is deleted in between.
    QPointer<CEditMsg> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id] {
            if (self)
                self->OnCommand(id);
        },
        Qt::QueuedConnection);
}

void CEditMsg::OnCommand(int id)
{
    // Commands need the panes, which exist only after CreateWindow.
    if (m_body == nullptr)
        return;
    const bool bodyFocused = m_focusedPane == CEditWnd::kBodyPane;
    switch (id) {
    case CEditWnd::kCmdUndo: FocusedPane()->undo(); break;
    // In the read-only answered pane, cutting becomes copying, so the shortcut still puts the text
    // on the clipboard.
    case CEditWnd::kCmdCut:
        if (bodyFocused)
            m_body->Cut();
        else if (m_answered != nullptr)
            m_answered->Copy();
        break;
    case CEditWnd::kCmdCopy: FocusedPane()->Copy(); break;
    case CEditWnd::kCmdPaste:
        if (bodyFocused)
            m_body->Paste();
        break;
    // The focus moves first, because the command may come from the answered pane while the text
    // belongs in the body.
    case CEditWnd::kCmdQuoteSelection:
        FocusPane(CEditWnd::kBodyPane);
        m_body->Paste();
        break;
    case kCmdInsertFile: InsertFile(); break;
    case CEditWnd::kCmdSelectAll: FocusedPane()->selectAll(); break;
    case kCmdChangeFont: ChangeFont(); break;
    case kCmdSendNow: Send(true); break;
    case kCmdHold: Send(false); break;
    case kCmdCancel:
        if (ConfirmDiscard()) {
            // The user has already agreed, so closeEvent must not ask again.
            m_closingAllowed = true;
            close();
        } else {
            FocusPane(m_focusedPane);
        }
        break;
    case kCmdHeader: EditHeader(); break;
    case kCmdHelp: ShowHelpTopic(kHelpTopic); break;
    case kCmdSpellMessage: SpellCheckControl(m_body, this, false); break;
    case kCmdSpellSelection:
        if (bodyFocused && m_body->textCursor().hasSelection())
            SpellCheckControl(m_body, this, true);
        break;
    case kCmdSpellOptions: SpellOptions(); break;
    default: break;
    }
    // Still valid after close in the cancel and send cases: WA_DeleteOnClose deletes the window
    // later, from the event loop.
    UpdateCommands();
}

void CEditMsg::SpellOptions()
{
    // The dialog can move the focus, so the pane is remembered and restored at the end.
    const int focused = m_focusedPane;
    CSpellOps options(this);
    RunModalDialog(&options, QDialog::Rejected);
    // Marking is stopped whatever the dialog returned, then started again only if the option now
    // asks for it.
    StopSpellMarks(m_body);
    StartMarks();
    FocusPane(focused);
}

// ---- Insert file, font, header ------------------------------------------------------------

void CEditMsg::InsertFile()
{
    // Each round reads the remembered path again, so after a failure the dialog reopens at the
    // file that was just tried. Only a successful insertion or a cancelled dialog leaves the loop.
    for (;;) {
        char last[kInsertPathSize] = "";
        ReadRegString(RegRoot::CurrentUser, kRegLastInsert, last, sizeof last);
        const QFileInfo lastInfo(QString::fromUtf8(last));
        QFileDialog dialog(this, QStringLiteral("Select file to insert"), last[0] ? lastInfo.path() : QString(),
                           QStringLiteral("All files (*.*)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (last[0] != '\0')
            dialog.selectFile(lastInfo.fileName());
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            m_body->setFocus();
            return;
        }
        const QString path = dialog.selectedFiles().front();
        const QByteArray bytes = path.toUtf8();
        // A longer path is refused, never cut.
        if (bytes.size() < kInsertPathSize) {
            // Remembered before the file is opened, so even a file that cannot be read sets the
            // folder for the next round. The size test above leaves one byte of the 400 for the
            // terminator.
            WriteRegString(kRegLastInsert, bytes.constData());
            if (InsertFileAt(path))
                return;
        }
        ShowBox(this, "Unable to open file", "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    }
}

bool CEditMsg::InsertFileAt(const QString& path)
{
    if (QFileInfo(path).isDir())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // A read that fails halfway inserts nothing, rather than the part that was read.
    if (file.error() != QFileDevice::NoError)
        return false;
    QTextCursor cursor = m_body->textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    // characterCount includes the document's final paragraph separator, hence the added 1: an
    // empty document counts 1 and leaves the full kComposeTextLimit.
    const int room = kComposeTextLimit - m_body->document()->characterCount() + 1;
    QString text = CutToRoom(DecodeFileText(data), room);
    // Done after the cut, so the CRs have counted towards the room and the text can only get
    // shorter.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Setting the position without KeepAnchor drops the selection, so the file goes in front of
    // the selected text instead of replacing it.
    cursor.setPosition(start);
    cursor.insertText(text);
    m_body->document()->setModified(true);
    // The old offsets are selected again; they remain valid because the document has not become
    // shorter.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    m_body->setTextCursor(cursor);
    FocusPane(CEditWnd::kBodyPane);
    return true;
}

void CEditMsg::ChangeFont()
{
    QFont initial(m_fontFace);
    initial.setPixelSize(std::max(1, m_fontTwips * logicalDpiY() / 1440));
    QFontDialog dialog(initial, this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    dialog.setOption(QFontDialog::ScalableFonts);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted) {
        FocusPane(m_focusedPane);
        return;
    }
    const QFont chosen = dialog.currentFont();
    // A font set in points reports a pixel size of -1, so both forms are handled. At 96 dpi, 13
    // pixels give 13 * 1440 / 96 = 195 twips; 10 points give 10 * 20 = 200.
    const int twips = chosen.pixelSize() > 0 ? chosen.pixelSize() * 1440 / std::max(1, logicalDpiY())
                                             : static_cast<int>(chosen.pointSizeF() * 20 + 0.5);
    if (twips > 0) {
        m_fontFace = chosen.family();
        m_fontTwips = twips;
        // Cut to 199 bytes so that the name and its terminator fit the buffer LoadBodyFont reads
        // into.
        WriteRegString(kRegFontFace, m_fontFace.toUtf8().left(kFaceSize - 1).constData());
        WriteRegDword(kRegFontSize, static_cast<uint32_t>(twips));
        ApplyFont();
    }
    FocusPane(CEditWnd::kBodyPane);
}

void CEditMsg::EditHeader()
{
    const int focused = m_focusedPane;
    // Kept so that a different choice of signature can be told from an unchanged one once the
    // dialog has written to m_header.
    const Signature* before = m_header.signature;
    CMsgHead head(m_header, this, this);
    if (RunModalDialog(&head, QDialog::Accepted) == QDialog::Accepted) {
        setWindowTitle(DisplayString(m_header.subject.c_str()));
        m_info.identityName = m_header.identityName;
        m_info.accountName = m_header.accountName;
        if (m_header.signature != before) {
            // Only a newly chosen signature is added, at the end of the body and without its
            // separator. The block placed earlier stays in the text, and choosing no signature
            // adds nothing.
            const std::string block = SignatureBlock(m_header.signature, false);
            if (!block.empty()) {
                QTextCursor end(m_body->document());
                end.movePosition(QTextCursor::End);
                end.insertText(PaneText(block));
            }
        }
    }
    FocusPane(focused);
}

// ---- Discard, layout and closing -----------------------------------------------------------

bool CEditMsg::ConfirmDiscard()
{
    // Looks for text worth asking about instead of using the document's modified flag. Quoted or
    // forwarded text counts too, and so does a signature that has no separator line above it.
    const QString text = m_body != nullptr ? m_body->toPlainText() : QString();
    bool written = false;
    int lineStart = 0;
    // Each round moves lineStart past the line end it found, so the loop also finishes on an empty
    // body, after one round.
    while (lineStart <= text.size() && !written) {
        int lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = static_cast<int>(text.size());
        // The signature's separator ends the scan (a "-- " line ended by its line end).
        if (lineEnd < text.size() && text.mid(lineStart, lineEnd - lineStart) == QStringLiteral("-- "))
            break;
        for (int i = lineStart; i < lineEnd; ++i) {
            const QChar c = text.at(i);
            // Spaces and full stops do not count as writing: "..." followed by the separator and a
            // signature closes without a question, while "Hi" in the first line asks.
            if (c.isPrint() && !c.isSpace() && c != QLatin1Char('.')) {
                written = true;
                break;
            }
        }
        lineStart = lineEnd + 1;
    }
    if (!written)
        return true;
    return ShowBox(this, "Stop editing and discard message?", "Confirm message cancel", MessageBoxIcon::Question,
                   MessageBoxButtons::YesNo) == MessageBoxResult::Yes;
}

bool CEditMsg::CloseAll()
{
    // The composers are collected first, because each close can show a question and run the event
    // loop, during which another composer may go. The weak pointers turn null in that case.
    QList<QPointer<CEditMsg>> open;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* composer = qobject_cast<CEditMsg*>(window); composer != nullptr && composer->m_windowOpen)
            open.push_back(composer);
    // A refusal does not stop the loop: the remaining composers are still asked, and the result
    // only reports that at least one stayed.
    bool all = true;
    for (const QPointer<CEditMsg>& composer : open)
        if (composer && composer->isVisible() && !composer->close())
            all = false;
    return all;
}

void CEditMsg::Tick()
{
    // Stops at zero, which the move and resize handlers read as the end of the start-up phase.
    if (m_countdown > 0)
        --m_countdown;
}

void CEditMsg::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_windowOpen && m_countdown == 0)
        m_placementChanged = true;
}

void CEditMsg::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_windowOpen && m_countdown == 0)
        m_placementChanged = true;
}

void CEditMsg::closeEvent(QCloseEvent* event)
{
    // Saved before the question, so a changed placement is kept even when the user then decides
    // not to close.
    if (m_placementChanged)
        SaveWindowPlacement(kPlacementName, this, false);
    // Send and the cancel command set m_closingAllowed after their own checks; other ways of
    // closing, such as the title bar or CloseAll, get the question here.
    if (!m_closingAllowed && !ConfirmDiscard()) {
        event->ignore();
        FocusPane(m_focusedPane);
        return;
    }
    if (m_timer != nullptr)
        m_timer->stop();
    event->accept();
    if (m_sendNow) {
        // The sent message's window leaves the screen before its status shows.
        hide();
        ShowSendingStatus(m_parent ? m_parent.data() : nullptr);
    }
}

// ---- Sending ----------------------------------------------------------------------------

std::string CEditMsg::BodyText() const
{
    QString text = m_body->toPlainText();
    // The editor separates lines with a bare LF, so each one becomes CR LF with no risk of
    // doubling a CR.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8().toStdString();
}

bool CEditMsg::SubmitMessage(OutgoingMessage& message, bool now, std::string* error)
{
    EncodeProgressWindow progress(this);
    SubmitResult result;
    QEventLoop loop;
    // The event loop below keeps handling input while the worker runs. Disabling the window keeps
    // the user from editing the text or sending a second time meanwhile.
    setEnabled(false);
    auto submit = [&] {
        result = message.Submit(now, &progress);
        // Queued rather than called directly: a quit that arrives before loop.exec has started
        // would be lost, and the loop would never end. This covers both a very quick worker and
        // the call without a thread.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    };
    WorkerThread worker;
    if (!worker.Start("SubmitMessage", submit))
        submit();  // no thread to be had: stored here, and the loop ends at once
    loop.exec();
    // The worker uses result, progress and loop by reference, so it must have finished before
    // these locals are read or destroyed.
    worker.Join();
    setEnabled(true);
    // error is written only on failure, with a general text when the result brings none.
    if (!result.stored)
        *error = result.error.empty() ? std::string("The message could not be stored in the outbox") : result.error;
    return result.stored;
}

void CEditMsg::Send(bool now)
{
    // 1. Somebody to send to.
    if (!HasRecipient(m_header)) {
        // Sending stops here even if the user then adds a recipient; after the header dialog it
        // has to be started again.
        ShowBox(this, kNoRecipientText, "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        EditHeader();
        return;
    }
    // 2. and 3. The sender's settings; a cancelled prompt sends nothing and
    // goes back to the text, which is never dropped unasked.
    if (!m_header.recipients.empty() &&
        !CSmtpNeed::AskWhileMissing(this, m_header.identityName.c_str(), m_header.accountName.c_str())) {
        FocusPane(CEditWnd::kBodyPane);
        return;
    }
    // NextSet is started at 0 and only a result above 0 counts, so index 0 never stands for a
    // newsgroup. The mail settings are asked for only with recipients, the news settings only with
    // newsgroups; a message with both goes through both.
    const bool news = m_header.newsgroups.NextSet(0) > 0;
    if (news && !CUsenetNeed::AskWhileMissing(this, m_header.identityName.c_str())) {
        FocusPane(CEditWnd::kBodyPane);
        return;
    }
    // 4. The subject.
    if (NeedsSubjectQuestion(m_header) && ShowBox(this, kNoSubjectText, "Vantle", MessageBoxIcon::Question,
                                                  MessageBoxButtons::YesNo) != MessageBoxResult::Yes) {
        FocusPane(CEditWnd::kBodyPane);
        return;
    }
    // 5. and 6. Cancel messages, the alt.test warning.
    const bool cancel = IsCancelSubject(m_header.subject);
    // The warning is decided by name, so the chosen indexes are turned into newsgroup names first.
    std::vector<std::string> names;
    for (int i = m_header.newsgroups.NextSet(0); i > 0; i = m_header.newsgroups.NextSet(i)) {
        char name[200] = "";
        NgGetName(i, name, sizeof name);
        names.emplace_back(name);
    }
    if (!cancel && NeedsAltTestWarning(m_header.subject, names) &&
        ShowBox(this, kAltTestText, kAltTestCaption, MessageBoxIcon::Information, MessageBoxButtons::OkCancel) !=
            MessageBoxResult::Ok) {
        EditHeader();
        return;
    }
    // 7. The message.
    OutgoingMessage message;
    message.SetIdentity(m_header.identityName.c_str());
    message.SetEmailAccount(m_header.accountName.c_str());
    message.SetSubject(m_header.subject.c_str());
    if (!m_reply.references.empty())
        message.SetReferences(RemoveControlCharacters(m_reply.references).c_str());
    for (const AttachmentNode& attachment : m_header.attachments)
        message.AddAttachment(attachment.path.c_str(), attachment.storedEncrypted);
    message.AddCustomHeaders(m_header.customHeaders.c_str(), m_header.noArchive);
    for (const RecipientNode& recipient : m_header.recipients)
        message.AddRecipient(recipient.address.c_str());
    for (int i = m_header.newsgroups.NextSet(0); i > 0; i = m_header.newsgroups.NextSet(i))
        message.AddNewsgroup(i, m_header.serverId);
    if (cfg.useRemailer.Get() != 0) {
        // The shared pointer keeps the remailer record alive while its fields are read. Mail and
        // news are decided separately: each needs its enabled flag, a non-empty address and its
        // own setting.
        if (const std::shared_ptr<const Remailer> remailer = GetCurrentRemailer()) {
            const bool mail =
                remailer->emailEnabled != 0 && remailer->emailAddress[0] != '\0' && cfg.composerOption106.Get() != 0;
            const bool post =
                remailer->usenetEnabled != 0 && remailer->usenetAddress[0] != '\0' && cfg.composerOption107.Get() != 0;
            message.SetRemailer(mail, post, std::string(remailer->name).substr(0, 80).c_str());
        }
    }
    // 8. Own text.
    std::string body = BodyText();
    // Judges the text as the user typed it, before wrapping changes its lines. Cancel messages and
    // messages with attachments skip this; a null question means there is nothing to ask.
    if (!cancel && m_header.attachments.empty()) {
        const BodyContent content = CheckBodyContent(body);
        if (const char* question = BodyContentQuestion(content)) {
            if (ShowBox(this, question, kContentCaption, MessageBoxIcon::Warning, MessageBoxButtons::YesNo) !=
                MessageBoxResult::Yes) {
                FocusPane(CEditWnd::kBodyPane);
                return;
            }
        }
    }
    // 9. Wrapping.
    if (cfg.wrapSentLines.Get() != 0 && !body.empty()) {
        // A null result leaves the body unwrapped and the sending goes on. The wrapped text is
        // copied into body and then released with memfree.
        if (char* wrapped = WordWrapText(body.c_str(), static_cast<int>(cfg.wrapColumn.Get()), true, true)) {
            body = wrapped;
            memfree(wrapped);
        }
    }
    // 10. The outbox; a refusal keeps the window and its text.
    message.SetText(body.c_str());
    std::string error;
    if (!SubmitMessage(message, now, &error)) {
        ShowBox(this, error.c_str(), "Vantle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        FocusPane(CEditWnd::kBodyPane);
        return;
    }
    // 11.
    m_sendNow = now;
    // Set only now that the message is stored. closeEvent runs inside close, so both flags have to
    // be in place before the call.
    m_closingAllowed = true;
    close();
}

CEditMsg* StartComposer(QWidget* parent, igclass* group, int32_t forwardRecord, int32_t replyRecord,
                        const RecipientList* recipients, const char* subject, const AttachmentList* attachments,
                        int kind, igclass* currentGroup, bool quoteSource)
{
    // Disabled before the composer exists; Compose enables it again after a cancelled header
    // dialog, and otherwise the composer's destructor does.
    if (parent != nullptr)
        parent->setEnabled(false);
    auto* composer = new CEditMsg;
    composer->SetQuoteSource(quoteSource);
    // Compose runs dialogs and their event loops, so the composer is watched through a weak
    // pointer. The caller gets null rather than a dangling pointer if it has gone by then.
    QPointer<CEditMsg> alive(composer);
    if (!composer->Compose(parent, group, forwardRecord, replyRecord, recipients, subject, attachments, kind,
                           currentGroup))
        return nullptr;
    return alive.data();
}
