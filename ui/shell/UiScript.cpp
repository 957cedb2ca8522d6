#include "ui/shell/UiScript.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "compose/Outbox.h"
#include "compose/Sender.h"
#include "core/ConfigAccessors.h"
#include "core/DiskSpace.h"
#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/RowStatus.h"
#include "newsgroups/NgTable.h"
#include "shell/NavTree.h"
#include "storage/Md.h"
#include "transfer/OnlineStats.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/interest/CDash2.h"
#include "ui/interest/GroupSheet.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CMsgRView.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/MessagePrint.h"
#include "ui/shell/AutoShutdown.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/CSibNG.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/Tray.h"
#include "ui/transfer/CFinishedJobsView.h"
#include "ui/transfer/CQueueView.h"
#include "ui/transfer/CShowQueue.h"
#include <QPrinter>
#include <QTextCursor>

namespace {

constexpr int kPollMs = 20;

std::string g_probePath;
std::string g_grabFolder;  // where windows the script drives are grabbed ("": not grabbed)

bool ReadProbe(const char*, double* freeBytes)
{
    std::ifstream in(g_probePath);
    double value = 0;
    if (!(in >> value))
        return false;
    *freeBytes = value;
    return true;
}

void Log(const std::string& text)
{
    std::fprintf(stderr, "script: %s\n", text.c_str());
    std::fflush(stderr);
}

// Saves a picture of widget as name in the grab folder.
void Grab(QWidget& widget, const std::string& name)
{
    if (g_grabFolder.empty())
        return;
    const std::string path = g_grabFolder + "/" + name;
    const bool saved = widget.grab().save(QString::fromStdString(path), "PNG");
    Log((saved ? "grab " : "grab failed: ") + path);
}

// The tabs of a dialog with pages: a tab widget's, or the tab bar of a group
// sheet; null when the dialog has no pages.
QTabBar* DialogTabs(QDialog& dialog)
{
    if (auto* widget = dialog.findChild<QTabWidget*>())
        return widget->tabBar();
    return dialog.findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
}

// A dialog with pages: logs "dialog pages NAME: A | B" and, with a grab
// folder, saves each page as "NAME-page-N.png" (N from 1).
void LogDialogPages(QDialog& dialog, const std::string& name)
{
    QTabBar* pages = DialogTabs(dialog);
    if (pages == nullptr)
        return;
    std::string titles;
    for (int i = 0; i < pages->count(); ++i) {
        titles += (i > 0 ? " | " : "") + pages->tabText(i).toStdString();
        pages->setCurrentIndex(i);
        Grab(dialog, name + "-page-" + std::to_string(i + 1) + ".png");
    }
    Log("dialog pages " + name + ": " + titles);
}

// widget with popup drawn over it at its place on the screen.
void GrabWithPopup(QWidget& widget, QWidget& popup, const std::string& name)
{
    const QImage under = widget.grab().toImage();
    const QImage menu = popup.grab().toImage();
    const QPoint at = popup.mapToGlobal(QPoint(0, 0)) - widget.mapToGlobal(QPoint(0, 0));
    QImage whole(under.size().expandedTo(QSize(at.x() + menu.width(), at.y() + menu.height())), QImage::Format_ARGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        painter.drawImage(0, 0, under);
        painter.drawImage(at, menu);
    }
    const std::string path = g_grabFolder + "/" + name;
    const bool saved = whole.save(QString::fromStdString(path), "PNG");
    Log((saved ? "grab " : "grab failed: ") + path);
}

// The reading window on the screen, or null.
CMsgRead* ReadingWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CMsgRead*>(top); window != nullptr && window->isVisible())
            return window;
    return nullptr;
}

// Presses and releases button on the list's row whose subject is subject,
// then sends the double click when twice; false without such a row.
bool SendListRowClick(CRowListView* list, const std::string& subject, Qt::MouseButton button, bool twice)
{
    ListCore& core = list->Core();
    for (int row = 0; row < core.GetRowCount(); ++row) {
        char text[600] = "";
        if (!core.GetRowSubject(row, text, sizeof text, false) || subject != text)
            continue;
        CRowList& rows = list->Rows();
        rows.EnsureVisible(row, 0);
        const QPoint point = rows.visualRect(rows.model()->index(row, 0)).center();
        const QPoint global = rows.viewport()->mapToGlobal(point);
        QMouseEvent press(QEvent::MouseButtonPress, point, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(rows.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, global, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(rows.viewport(), &release);
        if (twice) {
            QMouseEvent again(QEvent::MouseButtonDblClick, point, global, button, button, Qt::NoModifier);
            QApplication::sendEvent(rows.viewport(), &again);
        }
        return true;
    }
    return false;
}

// Presses button on the list's row whose subject is subject; false without one.
bool ClickListRow(CRowListView* list, const std::string& subject, Qt::MouseButton button)
{
    return SendListRowClick(list, subject, button, false);
}

// Double-clicks the list's row whose subject is subject; false without one.
bool OpenListRow(CRowListView* list, const std::string& subject)
{
    return SendListRowClick(list, subject, Qt::LeftButton, true);
}

// The tree's first node whose text, cut before its counts, is label.
TreeNode* TreeNodeLabelled(const std::string& label)
{
    CNGTView* view = CNGTView::Instance();
    if (view == nullptr)
        return nullptr;
    for (TreeNode* node : view->Tree().Nodes())
        if (CutAtParen(NodeText(node)) == label)
            return node;
    return nullptr;
}

QWidget* FindNamed(const QString& name);
QTextDocument* EditDocument(QWidget* widget);
class GroupSheet* ShownSheet();

// The value of a reportable quantity, as text.
std::string Value(const std::string& what)
{
    CMainFrame* frame = TheMainFrame.load();
    if (what == "seconds-ticks")
        return std::to_string(GetSecondsTicks());
    if (what == "free-space") {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", GetFreeDiskSpace(GetDataFolder()));
        return text;
    }
    if (what == "online-sessions")
        return std::to_string(activecount());
    if (what == "send-passes")
        return std::to_string(GetSendPassCount());
    if (what == "outbox-pending")
        return std::to_string(CountOutboxMessages(true));
    if (what == "visible")
        return frame != nullptr && frame->isVisible() ? "1" : "0";
    if (what == "shutdown-armed")
        return g_ShutdownArmed.load() ? "1" : "0";
    if (what == "tray") {
        auto* tray = frame ? frame->findChild<TrayIcon*>(QStringLiteral("TrayIcon")) : nullptr;
        return tray != nullptr && tray->IsShown() ? "1" : "0";
    }
    // 1 when the newsgroup table knows the newsgroup.
    if (what.compare(0, 10, "newsgroup:") == 0)
        return NgFindByName(what.c_str() + 10) > 0 ? "1" : "0";
    // The message count of the first server's subscribed-newsgroup group of a newsgroup.
    if (what.compare(0, 15, "group-messages:") == 0) {
        const int32_t newsgroup = NgFindByName(what.c_str() + 15);
        const sib* server = GetSibList();
        igclass* group =
            newsgroup > 0 && server != nullptr ? FindSubscribedGroup(server->id, newsgroup, true) : nullptr;
        return group != nullptr ? std::to_string(group->messageCount.load()) : std::string("0");
    }
    // The message count of the "Newsgroup Search" group (0 while there is none).
    if (what == "search-messages") {
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
            if (group->kind == kIgNewsgroupResults) {
                const std::string count = std::to_string(group->messageCount.load());
                igUnlock(group);
                return count;
            }
        }
        return "0";
    }
    // The whole text of the tree item labelled NAME ("(none)" when there is none).
    if (what.compare(0, 10, "tree-text:") == 0) {
        const TreeNode* node = TreeNodeLabelled(what.substr(10));
        return node != nullptr ? std::string(NodeText(node)) : std::string("(none)");
    }
    // The rows the message list shows.
    if (what == "list-rows") {
        CRowListView* list = frame != nullptr ? frame->List() : nullptr;
        return list != nullptr ? std::to_string(list->Rows().GetItemCount()) : std::string("0");
    }
    // "stored" once the list's row SUBJECT (one word) holds its downloaded
    // body, neither queued nor downloading; else "header" ("none" without it).
    if (what.compare(0, 12, "list-stored:") == 0) {
        CRowListView* list = frame != nullptr ? frame->List() : nullptr;
        if (list == nullptr)
            return "none";
        ListCore& core = list->Core();
        for (int row = 0; row < core.GetRowCount(); ++row) {
            char text[600] = "";
            const Md* md = core.GetRowMd(row);
            if (md == nullptr || !core.GetRowSubject(row, text, sizeof text, false) || what.substr(12) != text)
                continue;
            return (md->flags & (kStatusHeaderOnly | kStatusQueued | kStatusDownloading)) == 0 ? "stored" : "header";
        }
        return "none";
    }
    // The label of the tree's selected item.
    if (what == "tree-selected") {
        CNGTView* view = CNGTView::Instance();
        const TreeNode* node = view != nullptr ? view->SelectedNode() : nullptr;
        return node != nullptr ? CutAtParen(NodeText(node)) : std::string("(none)");
    }
    // The title of the Download Queue window ("(none)" without one).
    if (what == "queue-title") {
        CShowQueue* window = CShowQueue::Instance();
        return window != nullptr ? window->windowTitle().toStdString() : std::string("(none)");
    }
    // The rows of the Download Queue window (0 without one).
    if (what == "queue-rows") {
        CShowQueue* window = CShowQueue::Instance();
        CQueueView* queue = window != nullptr ? window->QueueView() : nullptr;
        return std::to_string(queue != nullptr ? queue->RowCount() : 0);
    }
    // The finished jobs of the Download Queue window: their rows, and the
    // state, reason or folder of the newest row of a job ("(none)" without
    // the window or the row).
    if (what == "finished-rows") {
        CShowQueue* window = CShowQueue::Instance();
        CFinishedJobsView* jobs = window != nullptr ? window->FinishedJobsView() : nullptr;
        return std::to_string(jobs != nullptr ? jobs->RowCount() : 0);
    }
    for (const auto& [prefix, column] : {std::pair<std::string, int>{"finished-job:", CFinishedJobsView::kColumnState},
                                         {"finished-reason:", CFinishedJobsView::kColumnReason},
                                         {"finished-folder:", CFinishedJobsView::kColumnFolder}}) {
        if (what.compare(0, prefix.size(), prefix) != 0)
            continue;
        CShowQueue* window = CShowQueue::Instance();
        CFinishedJobsView* jobs = window != nullptr ? window->FinishedJobsView() : nullptr;
        const int row = jobs != nullptr ? jobs->FindRow(what.substr(prefix.size())) : -1;
        return row >= 0 ? jobs->CellText(row, column) : std::string("(none)");
    }
    // The Gleanor dashboard: its title, then its status group's ("(none)" without one).
    if (what == "dashboard") {
        CDash2* window = CDash2::Instance();
        return window != nullptr ? (window->windowTitle() + " | " + window->StatusGroup()->title()).toStdString()
                                 : std::string("(none)");
    }
    // Article bytes read from the servers since the start.
    if (what == "bytes-read")
        return std::to_string(GetOnlineStats().GetBytesRead());
    // The title of the reading window ("(none)" without one).
    if (what == "reading-title") {
        CMsgRead* window = ReadingWindow();
        return window != nullptr ? window->windowTitle().toStdString() : std::string("(none)");
    }
    // What the message pane shows: its text, the shown message's subject and record.
    if (what == "pane-text" || what == "pane-subject" || what == "pane-record") {
        CMsgRView* pane = frame != nullptr ? frame->MessagePane() : nullptr;
        if (pane == nullptr)
            return "(none)";
        if (what == "pane-text")
            return pane->toPlainText().toStdString();
        if (what == "pane-subject")
            return pane->Subject();
        return std::to_string(pane->ShownRecord());
    }
    // The rows of the fast list named NAME ("(none)" without it).
    if (what.compare(0, 5, "rows:") == 0) {
        auto* list = qobject_cast<CFastList*>(FindNamed(QString::fromStdString(what.substr(5))));
        return list != nullptr ? std::to_string(list->GetItemCount()) : std::string("(none)");
    }
    // 1 when the control NAME is enabled, 0 when it is not ("(none)" without it).
    if (what.compare(0, 8, "enabled:") == 0) {
        QWidget* widget = FindNamed(QString::fromStdString(what.substr(8)));
        return widget == nullptr ? std::string("(none)") : widget->isEnabled() ? "1" : "0";
    }
    // The text of the edit named NAME, or 1/0 for a ticked/unticked button.
    if (what.compare(0, 5, "text:") == 0) {
        QWidget* widget = FindNamed(QString::fromStdString(what.substr(5)));
        if (auto* line = qobject_cast<QLineEdit*>(widget))
            return line->text().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return button->isChecked() ? "1" : "0";
        return "(none)";
    }
    // The text of the text edit NAME ("(none)" without it).
    if (what.compare(0, 10, "edit-text:") == 0) {
        const QTextDocument* document = EditDocument(FindNamed(QString::fromStdString(what.substr(10))));
        return document != nullptr ? document->toPlainText().toStdString() : std::string("(none)");
    }
    // 1 when the interest group GROUP's files folder holds FILE ("group-file:GROUP/FILE").
    if (what.compare(0, 11, "group-file:") == 0) {
        const std::string rest = what.substr(11);
        const size_t slash = rest.rfind('/');
        const std::string name = rest.substr(0, slash == std::string::npos ? 0 : slash);
        std::string found = "0";
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
            char folder[kPathSize] = {};
            if (found == "0" && group->kind == kIgInterest && name == group->name &&
                group->GetFilesFolder(folder, -1)) {
                struct stat st;
                found = stat((folder + rest.substr(slash + 1)).c_str(), &st) == 0 ? "1" : "0";
            }
        }
        return found;
    }
    // The dialog number of the shown wizard's or sheet's page (0 without one).
    if (what == "sheet-page") {
        GroupSheet* sheet = ShownSheet();
        return std::to_string(sheet != nullptr ? sheet->Page(sheet->CurrentPage())->DialogId() : 0);
    }
    if (what.size() == 7 && what.compare(0, 6, "status") == 0) {
        auto* panes = frame ? frame->findChild<StatusBarPanes*>(QStringLiteral("StatusBarPanes")) : nullptr;
        return panes ? panes->PaneText(what[6] - '0').toStdString() : std::string();
    }
    return "(unknown)";
}

// The widget named name among every window's widgets: a shown one first
// (pages of one dialog may reuse a control's name), else the first found.
// The dialogs the running "dialog" blocks act on, the innermost last.
std::vector<QPointer<QDialog>> g_blockDialogs;

// The windows searched for a control: the innermost dialog a block acts on
// first (a nested dialog's "1" is its own OK, not its owner's), then every
// top-level window.
QList<QWidget*> SearchedWindows()
{
    QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (const QPointer<QDialog>& dialog : g_blockDialogs)
        if (!dialog.isNull()) {
            windows.removeAll(dialog.data());
            windows.prepend(dialog.data());
        }
    return windows;
}

// The shown top-level window of class name, or null.
QWidget* ShownWindowOfClass(const std::string& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && name == top->metaObject()->className())
            return top;
    return nullptr;
}

QWidget* FindNamed(const QString& name)
{
    // "CLASS/NAME": the control NAME of the shown window of class CLASS only.
    QList<QWidget*> windows = SearchedWindows();
    QString control = name;
    if (const qsizetype slash = name.indexOf(QLatin1Char('/')); slash > 0) {
        if (QWidget* window = ShownWindowOfClass(name.left(slash).toStdString())) {
            windows = {window};
            control = name.mid(slash + 1);
        }
    }
    QWidget* first = nullptr;
    for (QWidget* top : windows) {
        QList<QWidget*> named = top->findChildren<QWidget*>(control);
        if (top->objectName() == control)
            named.prepend(top);
        for (QWidget* widget : named) {
            if (widget->isVisible())
                return widget;
            if (first == nullptr)
                first = widget;
        }
    }
    return first;
}

// Types text into edit key by key, as the keyboard does, after clearing it.
void TypeKeys(QLineEdit& edit, const QString& text)
{
    edit.clear();
    for (const QChar c : text) {
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&edit, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&edit, &release);
    }
}

// A step's text with "\n" as a line break, "\t" as a tab and "\\" as one
// backslash.
QString Unescape(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '\\' && (next == 'n' || next == 't' || next == '\\')) {
            plain += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return QString::fromStdString(plain);
}

// The text of a plain or rich text edit, or null when widget is neither.
QTextDocument* EditDocument(QWidget* widget)
{
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return plain->document();
    if (auto* rich = qobject_cast<QTextEdit*>(widget))
        return rich->document();
    return nullptr;
}

// Sends one key, as a keyboard does, to widget: press and release with the
// character's text ('\n' is Return, '\t' Tab), then lets what the key set
// going run, as the event loop does between two keys.
void SendKey(QWidget& widget, char32_t c)
{
    int key = Qt::Key_unknown;
    QString text = QString::fromUcs4(&c, 1);
    if (c == U'\n') {
        key = Qt::Key_Return;
        text = QStringLiteral("\r");
    } else if (c == U'\t') {
        key = Qt::Key_Tab;
    } else if (c < 0x100) {
        // Qt's codes of Latin-1 keys are the capital letters' code points
        // (the small letter's own where its capital lies beyond Latin-1).
        const char16_t upper = QChar(static_cast<char16_t>(c)).toUpper().unicode();
        key = upper < 0x100 ? upper : static_cast<int>(c);
    }
    QPointer<QWidget> alive(&widget);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
    if (alive) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(&widget, &release);
    }
    QApplication::processEvents();
}

// Clicks the list's row whose first column is text (or, failing that, begins
// with it), twice for a double click; false without such a row.
bool ClickFastListRow(CFastList& list, const std::string& text, bool twice)
{
    int found = -1;
    for (int pass = 0; pass < 2 && found < 0; ++pass) {
        for (int row = 0; row < list.GetItemCount() && found < 0; ++row) {
            const char* whole = list.RowText(row);
            if (whole == nullptr)
                continue;
            const std::string first(whole, std::strcspn(whole, "\t"));
            if (pass == 0 ? first == text : first.compare(0, text.size(), text) == 0)
                found = row;
        }
    }
    if (found < 0)
        return false;
    if (found < list.TopRow() || found >= list.TopRow() + std::max(1, list.RowsPerPage()))
        list.verticalScrollBar()->setValue(found);
    const QPoint point(list.ColumnX(0) + 8, list.RowY(found) + list.RowHeight() / 2);
    const QPoint global = list.viewport()->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &release);
    if (twice) {
        QMouseEvent again(QEvent::MouseButtonDblClick, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &again);
        QApplication::sendEvent(list.viewport(), &release);
    }
    return true;
}

// Clicks the row of the view whose first column shows text (or, failing
// that, begins with it), twice for a double click; false without such a row.
bool ClickViewRow(QAbstractItemView& view, const std::string& text, bool twice)
{
    QAbstractItemModel* model = view.model();
    if (model == nullptr)
        return false;
    const QString wanted = QString::fromStdString(text);
    QModelIndex found;
    for (int pass = 0; pass < 2 && !found.isValid(); ++pass) {
        for (int row = 0; row < model->rowCount() && !found.isValid(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString shown = index.data(Qt::DisplayRole).toString();
            if (pass == 0 ? shown == wanted : shown.startsWith(wanted))
                found = index;
        }
    }
    if (!found.isValid())
        return false;
    view.scrollTo(found);
    const QPoint point = view.visualRect(found).center();
    const QPoint global = view.viewport()->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &release);
    if (twice) {
        QMouseEvent again(QEvent::MouseButtonDblClick, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &again);
        QApplication::sendEvent(view.viewport(), &release);
    }
    return true;
}

// The wizard or sheet on the screen (the last shown), or null.
GroupSheet* ShownSheet()
{
    GroupSheet* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* sheet = qobject_cast<GroupSheet*>(top); sheet != nullptr && sheet->isVisible())
            shown = sheet;
    return shown;
}

// Logs "window: CLASS" for each top-level window shown.
class WindowLog : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::WindowType type = widget->windowType();
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip) {
                std::string name = widget->metaObject()->className();
                if (name == "QDialog")
                    name += " " + widget->windowTitle().toStdString();
                Log("window: " + name);
            }
        }
        return false;
    }
};

// Types filter into the subscription dialog's filter box, subscribes the rows
// of names with the Subscribe button and presses Finished, logging the row
// counts before and after typing and each subscription.
int AnswerSubscription(CSibNG& dialog, const std::string& filter, const std::vector<std::string>& names)
{
    const int before = dialog.List()->GetItemCount();
    dialog.FilterBox()->setText(QString::fromStdString(filter));
    dialog.Refill();  // what the filter box's pause ending does
    const int after = dialog.List()->GetItemCount();
    Log("subscription rows " + std::to_string(before) + " -> " + std::to_string(after));
    for (const std::string& name : names) {
        int found = -1;
        for (int row = 0; row < dialog.Rows().Count() && found < 0; ++row) {
            const char* text = dialog.Rows().Texts()[row];
            if (std::string(text, std::strcspn(text, "\t")) == name)
                found = row;
        }
        if (found < 0) {
            Log("subscription: no row " + name);
            continue;
        }
        // What a click on the row does: it is selected and the list tells its owner.
        dialog.List()->SelectRow(found);
        emit dialog.List()->Notify(kFlSelectionChanged, found);
        dialog.SubscribeButton()->click();
        Log("subscription: subscribed " + name + (dialog.Rows().States()[found] != 0 ? "" : " (not marked)"));
    }
    if (!g_grabFolder.empty()) {
        // Shown for the picture only: a scripted dialog is otherwise never shown.
        dialog.show();
        QApplication::processEvents();
        Grab(dialog, "vantle-subscription.png");
    }
    dialog.FinishedButton()->click();
    return dialog.result();
}

class Script : public QObject
{
public:
    Script(std::vector<std::string> steps, QObject* parent) : QObject(parent), m_steps(std::move(steps))
    {
        m_timer.setInterval(kPollMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        m_timer.start();
    }

private:
    void Step()
    {
        // A step that shows a window runs the events meanwhile: the timer's
        // next ticks wait until it returns.
        if (m_running)
            return;
        m_running = true;
        StepOnce();
        m_running = false;
    }

    void StepOnce()
    {
        while (m_next < m_steps.size()) {
            std::istringstream words(m_steps[m_next]);
            std::string verb;
            words >> verb;
            if (!m_waiting) {
                m_started.start();
                m_waiting = true;
                m_startValue.clear();
            }
            if (verb == "dialog") {
                m_next = QueueDialog(m_steps, m_next, Rest(words));
                m_waiting = false;
                continue;
            }
            const int done = Run(verb, words);
            if (done < 0) {
                // The program closes as the user would, so a test sees the
                // failure at once rather than at its own bound.
                Log("timed out at: " + m_steps[m_next]);
                m_timer.stop();
                if (CMainFrame* frame = TheMainFrame.load())
                    QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
                return;
            }
            if (done == 0)
                return;  // still waiting: polled again
            m_waiting = false;
            ++m_next;
        }
        Log("done");
        m_timer.stop();
    }

    // The block of steps from the line after at to its "end-dialog" (blocks
    // nest); returns the index after that line.
    static size_t CollectBlock(const std::vector<std::string>& steps, size_t at, std::vector<std::string>* block)
    {
        int depth = 1;
        size_t next = at + 1;
        for (; next < steps.size(); ++next) {
            std::istringstream words(steps[next]);
            std::string verb;
            words >> verb;
            depth += verb == "dialog" ? 1 : verb == "end-dialog" ? -1 : 0;
            if (depth == 0)
                return next + 1;
            block->push_back(steps[next]);
        }
        return next;
    }

    // Queues the block after steps[at] for the next dialog run modally: the
    // dialog is shown, the block's steps act on it (its buttons end it) and
    // its result is the answer. Returns the index after the block.
    size_t QueueDialog(const std::vector<std::string>& steps, size_t at, const std::string& label)
    {
        std::vector<std::string> block;
        const size_t next = CollectBlock(steps, at, &block);
        if (!IsBoxScriptActive())
            BeginBoxScript();
        QueueBoxAnswer([this, label, block](QDialog* dialog, const ShownBox& shown) {
            const std::string caption = shown.caption.toStdString();
            if (dialog == nullptr || (!label.empty() && caption != label)) {
                Log("dialog: " + caption + " came instead of " + label);
                m_failed = true;
                return 0;
            }
            Log("dialog " + caption + " steps");
            dialog->setResult(QDialog::Rejected);
            dialog->show();
            QApplication::processEvents();
            g_blockDialogs.emplace_back(dialog);
            RunBlock(block);
            g_blockDialogs.pop_back();
            if (dialog->isVisible()) {
                Log("dialog " + caption + " left open");
                dialog->hide();
            }
            Log("dialog " + caption + " -> " + std::to_string(dialog->result()));
            return dialog->result();
        });
        return next;
    }

    // Runs steps one after another while a dialog is open, each waiting step
    // polled every kPollMs up to its bound; stops at the first failure.
    void RunBlock(const std::vector<std::string>& steps)
    {
        for (size_t at = 0; at < steps.size() && !m_failed;) {
            std::string verb;
            std::istringstream(steps[at]) >> verb;
            if (verb == "dialog") {
                std::istringstream words(steps[at]);
                words >> verb;
                at = QueueDialog(steps, at, Rest(words));
                continue;
            }
            m_started.start();
            m_startValue.clear();
            for (;;) {
                // The block stands in for the dialog's own event loop, which
                // deletes on its next turn what its events closed (a composer
                // the dialog started gives the dialog back as it is deleted).
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                std::istringstream words(steps[at]);
                words >> verb;
                const int done = Run(verb, words);
                if (done < 0) {
                    Log("failed in dialog at: " + steps[at]);
                    m_failed = true;
                }
                if (done != 0)
                    break;
                QEventLoop loop;
                QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
                loop.exec();
            }
            ++at;
        }
    }

    // 1 done, 0 still waiting, -1 timed out.
    int Wait(bool condition, int bound) const
    {
        if (condition)
            return 1;
        return m_started.elapsed() > bound ? -1 : 0;
    }

    static std::string Rest(std::istringstream& words)
    {
        std::string rest;
        std::getline(words, rest);
        const size_t start = rest.find_first_not_of(' ');
        return start == std::string::npos ? std::string() : rest.substr(start);
    }

    int Run(const std::string& verb, std::istringstream& words)
    {
        CMainFrame* frame = TheMainFrame.load();
        if (verb == "wait-ready") {
            int bound = 0;
            words >> bound;
            return Wait(frame != nullptr && frame->IsCreationDone() && g_UiReady.load(), bound);
        }
        if (verb == "command") {
            int id = 0;
            words >> id;
            if (frame == nullptr)
                return -1;
            Log("command " + std::to_string(id));
            frame->RunCommand(id);
            return m_failed ? -1 : 1;
        }
        if (verb == "answer") {
            const QString wanted = QString::fromStdString(Rest(words));
            if (!IsBoxScriptActive())
                BeginBoxScript();
            QueueBoxAnswer([wanted](QDialog* dialog, const ShownBox& shown) {
                if (dialog) {
                    Log("dialog " + shown.caption.toStdString() + " -> " + wanted.toStdString());
                    LogDialogPages(*dialog, shown.caption.toStdString());
                    return wanted.toInt();
                }
                const int index = static_cast<int>(shown.buttons.indexOf(wanted));
                Log("box " + shown.caption.toStdString() + " -> " + wanted.toStdString());
                return index < 0 ? 0 : index;
            });
            return 1;
        }
        if (verb == "answer-shown") {
            // The next dialog shows for MS milliseconds (its views live),
            // then each page is grabbed as NAME-page-N.png and it ends with
            // the result TEXT.
            std::string name;
            int ms = 0;
            words >> name >> ms;
            const int wanted = std::atoi(Rest(words).c_str());
            if (!IsBoxScriptActive())
                BeginBoxScript();
            QueueBoxAnswer([name, ms, wanted](QDialog* dialog, const ShownBox& shown) {
                if (dialog == nullptr) {
                    Log("answer-shown: " + shown.caption.toStdString() + " is not a dialog");
                    return 0;
                }
                dialog->show();
                QEventLoop loop;
                QTimer::singleShot(ms, &loop, &QEventLoop::quit);
                loop.exec();
                Log("dialog " + shown.caption.toStdString() + " shown -> " + std::to_string(wanted));
                if (DialogTabs(*dialog) != nullptr)
                    LogDialogPages(*dialog, name);
                else
                    Grab(*dialog, name + ".png");
                dialog->hide();
                return wanted;
            });
            return 1;
        }
        if (verb == "type") {
            std::string name;
            words >> name;
            const QString text = QString::fromStdString(Rest(words));
            QWidget* widget = FindNamed(QString::fromStdString(name));
            if (auto* filter = qobject_cast<CTimeEdit*>(widget))
                TypeKeys(*filter, text);  // its pause starts with the keys
            else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                line->setText(text);
                line->setModified(true);  // as typed: pages store only edited fields
            } else if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
                edit->setPlainText(text);
                edit->document()->setModified(true);  // as typed: the document is changed
            } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
                plain->setPlainText(text);
                plain->document()->setModified(true);
            } else
                return -1;
            return 1;
        }
        if (verb == "edit-select") {
            // Selects the first TEXT of the text edit NAME and gives it the
            // focus, as a drag over it does (waits up to 10 s for the text).
            std::string name;
            words >> name;
            const QString text = Unescape(Rest(words));
            QWidget* widget = FindNamed(QString::fromStdString(name));
            QTextDocument* document = EditDocument(widget);
            const qsizetype at = document != nullptr && !text.isEmpty() ? document->toPlainText().indexOf(text) : -1;
            if (at < 0) {
                const int done = Wait(false, 10000);
                if (done < 0)
                    Log("edit-select: no text " + text.toStdString() + " in " + name);
                return done;
            }
            QTextCursor cursor(document);
            cursor.setPosition(static_cast<int>(at));
            cursor.setPosition(static_cast<int>(at + text.size()), QTextCursor::KeepAnchor);
            widget->setFocus(Qt::MouseFocusReason);
            if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
                plain->setTextCursor(cursor);
                plain->ensureCursorVisible();
            } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
                rich->setTextCursor(cursor);
                rich->ensureCursorVisible();
            }
            Log("edit-select " + name + " " + text.toStdString());
            return 1;
        }
        if (verb == "keys") {
            // Types TEXT key by key into the control NAME, which takes the
            // focus first ("." types into the control that has the focus).
            std::string name;
            words >> name;
            const QString text = Unescape(Rest(words));
            QWidget* widget = name == "." ? QApplication::focusWidget() : FindNamed(QString::fromStdString(name));
            if (widget == nullptr || !widget->isEnabled()) {
                Log("keys: no enabled control " + name);
                return -1;
            }
            if (name != ".")
                widget->setFocus(Qt::MouseFocusReason);
            Log("keys " + name + " " + text.toStdString());
            QPointer<QWidget> alive(widget);
            for (const char32_t c : text.toUcs4()) {
                if (!alive) {
                    Log("keys: " + name + " went away");
                    return -1;
                }
                SendKey(*alive, c);
            }
            return 1;
        }
        if (verb == "window-command") {
            // Runs the command ID of the shown window of class CLASS as its
            // menu does: the window's action of that number is triggered.
            std::string name;
            int id = 0;
            words >> name >> id;
            QWidget* window = ShownWindowOfClass(name);
            QAction* action = window != nullptr ? window->findChild<QAction*>(QString::number(id)) : nullptr;
            if (action == nullptr || !action->isEnabled()) {
                Log("window-command: no enabled command " + std::to_string(id) + " in " + name);
                return -1;
            }
            Log("window-command " + name + " " + std::to_string(id) + " " + action->text().toStdString());
            action->trigger();
            return m_failed ? -1 : 1;
        }
        if (verb == "tick") {
            // Ticks (1, the default) or clears (0) the check box or radio
            // button NAME by clicking it, as the mouse does.
            std::string name;
            int wanted = 1;
            words >> name >> wanted;
            auto* button = qobject_cast<QAbstractButton*>(FindNamed(QString::fromStdString(name)));
            if (button == nullptr || !button->isEnabled()) {
                Log("tick: no enabled button " + name);
                return -1;
            }
            if (button->isChecked() != (wanted != 0))
                button->click();
            Log("tick " + name + " = " + (button->isChecked() ? "1" : "0"));
            return button->isChecked() == (wanted != 0) ? 1 : -1;
        }
        if (verb == "press") {
            // Clicks the button NAME (its click slot: what the mouse does).
            const std::string name = Rest(words);
            auto* button = qobject_cast<QAbstractButton*>(FindNamed(QString::fromStdString(name)));
            // A button without a number: the shown one of that text.
            for (QWidget* top : SearchedWindows()) {
                if (button != nullptr || !top->isVisible())
                    continue;
                for (QAbstractButton* candidate : top->findChildren<QAbstractButton*>())
                    if (candidate->isVisible() && candidate->text().remove(QLatin1Char('&')).toStdString() == name)
                        button = candidate;
            }
            if (button == nullptr || !button->isEnabled()) {
                Log("press: no enabled button " + name);
                return -1;
            }
            Log("press " + name + " " + button->text().toStdString());
            button->click();
            return 1;
        }
        if (verb == "pick" || verb == "pick-double") {
            // Clicks (or double-clicks) the row TEXT of the list NAME, or
            // chooses the entry TEXT of the drop-down list NAME.
            std::string name;
            words >> name;
            const std::string text = Rest(words);
            QWidget* widget = FindNamed(QString::fromStdString(name));
            bool picked = false;
            if (auto* list = qobject_cast<CFastList*>(widget)) {
                picked = ClickFastListRow(*list, text, verb == "pick-double");
            } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
                picked = ClickViewRow(*view, text, verb == "pick-double");
            } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                const int index = combo->findText(QString::fromStdString(text));
                if (index >= 0) {
                    combo->setCurrentIndex(index);
                    emit combo->activated(index);
                    picked = true;
                }
            }
            if (!picked) {
                // The list may still be filling: looked for again up to 10 s.
                const int done = Wait(false, 10000);
                if (done < 0)
                    Log(verb + ": no entry " + text + " in " + name);
                return done;
            }
            Log(verb + " " + name + " " + text);
            return 1;
        }
        if (verb == "tab") {
            // Clicks the tab TEXT of a shown window's tab bar.
            const QString text = QString::fromStdString(Rest(words));
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!top->isVisible())
                    continue;
                for (QTabBar* bar : top->findChildren<QTabBar*>()) {
                    for (int i = 0; i < bar->count(); ++i) {
                        if (bar->isVisible() && bar->tabText(i).remove(QLatin1Char('&')) == text) {
                            bar->setCurrentIndex(i);
                            Log("tab " + text.toStdString() + (bar->currentIndex() == i ? "" : " (refused)"));
                            return bar->currentIndex() == i ? 1 : -1;
                        }
                    }
                }
            }
            Log("tab: no tab " + text.toStdString());
            return -1;
        }
        if (verb == "grab-window") {
            // Saves a picture of the shown window of class CLASS as NAME.
            std::string name;
            std::string file;
            words >> name >> file;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && name == top->metaObject()->className() && !g_grabFolder.empty()) {
                    Grab(*top, file);
                    return 1;
                }
            }
            Log("grab-window: no window " + name);
            return -1;
        }
        if (verb == "close-window") {
            // Closes the shown window of class CLASS as its title bar's button does.
            const std::string name = Rest(words);
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && name == top->metaObject()->className()) {
                    Log("close-window " + name);
                    top->close();
                    return 1;
                }
            }
            Log("close-window: no window " + name);
            return -1;
        }
        if (verb == "wizard") {
            // Presses the shown wizard's (or sheet's) button: next, back,
            // finish, ok or cancel.
            std::string which;
            words >> which;
            GroupSheet* sheet = ShownSheet();
            QPushButton* button = nullptr;
            if (sheet != nullptr)
                button = which == "next"     ? sheet->NextButton()
                         : which == "back"   ? sheet->BackButton()
                         : which == "finish" ? sheet->FinishButton()
                         : which == "ok"     ? sheet->OkButton()
                         : which == "cancel" ? sheet->CancelButton()
                                             : nullptr;
            if (button == nullptr || !button->isEnabled() || !button->isVisible()) {
                Log("wizard: no enabled " + which);
                return -1;
            }
            const int from = sheet->Page(sheet->CurrentPage())->DialogId();
            button->click();
            const int to = sheet->isVisible() ? sheet->Page(sheet->CurrentPage())->DialogId() : 0;
            Log("wizard " + which + " " + std::to_string(from) + " -> " + std::to_string(to));
            return 1;
        }
        if (verb == "report") {
            std::string what;
            words >> what;
            Log("report " + what + " = " + Value(what));
            return 1;
        }
        if (verb == "wait-change") {
            std::string what;
            int bound = 0;
            words >> what >> bound;
            const std::string now = Value(what);
            if (m_startValue.empty())
                m_startValue = now;
            const int done = Wait(now != m_startValue, bound);
            if (done == 1)
                Log("changed " + what + " = " + now);
            return done;
        }
        if (verb == "fetch-headers") {
            // What the tree's header command does for one newsgroup of the
            // first server: its subscribed-newsgroup group fetches headers.
            std::string name;
            int count = 0;
            words >> name >> count;
            const int32_t newsgroup = NgFindByName(name.c_str());
            sib* server = GetSibList();
            if (newsgroup <= 0 || server == nullptr)
                return -1;
            igclass* group = GetSubscribedGroup(server->id, newsgroup);
            if (group == nullptr) {
                Log("fetch-headers: no group for " + name);
                return -1;
            }
            if (!group->FetchHeaders(count, false)) {
                Log("fetch-headers: nothing queued for " + name);
                return -1;
            }
            Log("fetch-headers " + name);
            return 1;
        }
        if (verb == "wait-value") {
            std::string what;
            std::string wanted;
            int bound = 0;
            words >> what >> std::quoted(wanted) >> bound;
            const std::string now = Value(what);
            // ">=N": the value read as a number is at least N.
            const bool atLeast = wanted.compare(0, 2, ">=") == 0;
            const bool met = atLeast ? std::atoll(now.c_str()) >= std::atoll(wanted.c_str() + 2) : now == wanted;
            const int done = Wait(met, bound);
            if (done != 0)
                Log("value " + what + " = " + now);
            return done;
        }
        if (verb == "wait-status") {
            int pane = 0;
            std::string text;
            int bound = 0;
            words >> pane >> std::quoted(text) >> bound;
            const std::string shown = Value("status" + std::to_string(pane));
            const int done = Wait(shown.find(text) != std::string::npos, bound);
            if (done == 1)
                Log("status" + std::to_string(pane) + " = " + shown);
            return done;
        }
        if (verb == "wait-file") {
            std::string path;
            int bound = 0;
            words >> path >> bound;
            struct stat st;
            return Wait(stat(path.c_str(), &st) == 0, bound);
        }
        if (verb == "set") {
            std::string what;
            words >> what;
            const std::string value = Rest(words);
            if (what == "free-space-probe") {
                g_probePath = value;
                SetFreeSpaceProbe(ReadProbe);
            } else if (what == "print-pdf") {
                // Printing writes each copy to a PDF file instead of a printer.
                SetPrinterFactory([value](const QPrinter& chosen, int copy) {
                    const QString path =
                        QString::fromStdString(copy == 0 ? value : value + "." + std::to_string(copy + 1) + ".pdf");
                    return MakePdfJobPrinter(chosen, path);
                });
            } else if (what == "grab-folder") {
                g_grabFolder = value;
            } else if (what == "event-file") {
                SetEventLoggingEnabled(true);
                SetEventFileSwitch(true);
                if (!OpenEventFile(value.c_str()))
                    return -1;
            } else if (what == "shutdown-when-done") {
                g_ShutdownWhenDone.store(value == "1");
            } else if (what == "shutdown-command") {
                std::vector<std::string> argv;
                std::istringstream parts(value);
                for (std::string part; parts >> part;)
                    argv.push_back(part);
                SetAutoShutdownCommand(argv);
            } else {
                return -1;
            }
            Log("set " + what);
            return 1;
        }
        if (verb == "tree-select") {
            CNGTView* view = CNGTView::Instance();
            TreeNode* node = TreeNodeLabelled(Rest(words));
            if (view == nullptr || node == nullptr)
                return -1;
            Log("tree-select " + std::string(NodeText(node)));
            view->SelectNode(node);
            return 1;
        }
        if (verb == "tree-menu") {
            // A right click on the item, then the menu's entry ID.
            int id = 0;
            words >> id;
            CNGTView* view = CNGTView::Instance();
            TreeNode* node = TreeNodeLabelled(Rest(words));
            QMenu* menu = view != nullptr && node != nullptr ? view->RightClick(node) : nullptr;
            QAction* chosen = nullptr;
            if (menu != nullptr)
                for (QAction* action : menu->actions())
                    if (!action->isSeparator() && action->data().toInt() == id)
                        chosen = action;
            if (chosen == nullptr || !chosen->isEnabled()) {
                Log("tree-menu: no enabled entry " + std::to_string(id));
                return -1;
            }
            Log("tree-menu " + chosen->text().toStdString() + " on " + NodeText(node));
            view->OnCommand(chosen->data().toInt());  // what the tracked menu's choice runs
            return 1;
        }
        if (verb == "answer-subscription") {
            std::string filter;
            words >> std::quoted(filter);
            std::vector<std::string> names;
            for (std::string name; words >> name;)
                names.push_back(name);
            if (!IsBoxScriptActive())
                BeginBoxScript();
            QueueBoxAnswer([filter, names](QDialog* dialog, const ShownBox&) {
                auto* subscription = qobject_cast<CSibNG*>(dialog);
                if (subscription == nullptr) {
                    Log("answer-subscription: not the subscription dialog");
                    return static_cast<int>(QDialog::Rejected);
                }
                return AnswerSubscription(*subscription, filter, names);
            });
            return 1;
        }
        if (verb == "list-open") {
            CRowListView* list = frame != nullptr ? frame->List() : nullptr;
            const std::string subject = Rest(words);
            if (list == nullptr || !OpenListRow(list, subject))
                return -1;
            Log("list-open " + subject);
            return 1;
        }
        if (verb == "grab-reading") {
            CMsgRead* window = ReadingWindow();
            if (window == nullptr || g_grabFolder.empty())
                return -1;
            Grab(*window, Rest(words));
            return 1;
        }
        if (verb == "grab-queue") {
            CShowQueue* window = CShowQueue::Instance();
            if (window == nullptr || g_grabFolder.empty())
                return -1;
            Grab(*window, Rest(words));
            return 1;
        }
        if (verb == "reading-close") {
            CMsgRead* window = ReadingWindow();
            if (window == nullptr)
                return -1;
            Log("reading-close");
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
            return 1;
        }
        if (verb == "list-select") {
            // Selects the message list's row SUBJECT and shows it, as a click does.
            const std::string subject = Rest(words);
            CRowListView* list = frame != nullptr ? frame->List() : nullptr;
            if (list == nullptr)
                return -1;
            const RowStore& rows = list->Rows().Store();
            for (int row = 0; row < rows.GetItemCount(); ++row) {
                char text[600] = {};
                rows.GetColumnText(row, 0, text, sizeof text);
                if (subject == text) {
                    Log("list-select " + subject);
                    list->Rows().SelectOneItem(row, 2);
                    list->Core().ShowRow(row);
                    return 1;
                }
            }
            Log("list-select: no row " + subject);
            return -1;
        }
        if (verb == "list-command") {
            // Runs the message list's command ID on its selected rows.
            int id = 0;
            words >> id;
            CRowListView* list = frame != nullptr ? frame->List() : nullptr;
            if (list == nullptr)
                return -1;
            Log("list-command " + std::to_string(id));
            list->OnCommand(id, 0, 0);
            return 1;
        }
        if (verb == "list-menu") {
            // A right click on the message list's row SUBJECT: its popup menu opens.
            const std::string subject = Rest(words);
            CRowListView* list = frame != nullptr ? frame->List() : nullptr;
            if (list == nullptr || !ClickListRow(list, subject, Qt::RightButton)) {
                Log("list-menu: no row " + subject);
                return -1;
            }
            Log("list-menu " + subject);
            return 1;
        }
        if (verb == "list-key") {
            // A key typed on the message list: "Delete", or the character.
            const std::string name = Rest(words);
            CRowListView* list = frame != nullptr ? frame->List() : nullptr;
            if (list == nullptr || name.empty())
                return -1;
            const bool del = name == "Delete";
            const QString text = del ? QString() : QString::fromStdString(name.substr(0, 1));
            const int key = del ? static_cast<int>(Qt::Key_Delete) : text.toUpper().at(0).unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(&list->Rows(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(&list->Rows(), &release);
            Log("list-key " + name);
            return 1;
        }
        if (verb == "grab-menu") {
            // The main window with the open popup menu drawn where it is
            // (waits up to 10 s for it); the menu closes afterwards.
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (frame == nullptr || g_grabFolder.empty())
                return -1;
            if (menu == nullptr || !menu->isVisible())
                return Wait(false, 10000);
            GrabWithPopup(*frame, *menu, Rest(words));
            menu->close();
            return 1;
        }
        if (verb == "pane-right-click") {
            // A right click on the pane's first occurrence of TEXT.
            const std::string text = Rest(words);
            CMsgRView* pane = frame != nullptr ? frame->MessagePane() : nullptr;
            const size_t at = pane != nullptr ? pane->ShownText().find(text) : std::string::npos;
            if (at == std::string::npos) {
                Log("pane-right-click: no text " + text);
                return -1;
            }
            QTextCursor cursor(pane->document());
            cursor.setPosition(pane->CharOfByte(at + text.size() / 2));
            pane->ensureCursorVisible();
            pane->setTextCursor(cursor);
            pane->ensureCursorVisible();
            const QRect box = pane->cursorRect(cursor);
            pane->PrepareContextMenu(QPoint(box.left() + 3, box.center().y()));
            Log("pane-right-click " + text + " file " + pane->RightClickedFile());
            return 1;
        }
        if (verb == "pane-command") {
            int id = 0;
            words >> id;
            CMsgRView* pane = frame != nullptr ? frame->MessagePane() : nullptr;
            QAction* action = pane != nullptr ? pane->MenuAction(id) : nullptr;
            if (action == nullptr || !action->isEnabled()) {
                Log("pane-command: no enabled entry " + std::to_string(id));
                return -1;
            }
            Log("pane-command " + action->text().toStdString());
            pane->RunCommand(id);
            return 1;
        }
        if (verb == "grab") {
            if (frame == nullptr || g_grabFolder.empty())
                return -1;
            Grab(*frame, Rest(words));
            return 1;
        }
        if (verb == "close") {
            if (frame == nullptr)
                return -1;
            Log("close");
            QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
            return 1;
        }
        return -1;
    }

    std::vector<std::string> m_steps;
    size_t m_next = 0;
    bool m_waiting = false;
    bool m_running = false;
    bool m_failed = false;  // a step inside a dialog failed
    QElapsedTimer m_started;
    std::string m_startValue;
    QTimer m_timer;
};

}  // namespace

void StartUiScript()
{
    const char* path = std::getenv("VANTLE_UI_SCRIPT");
    if (path == nullptr || path[0] == '\0')
        return;
    std::ifstream in(path);
    std::vector<std::string> steps;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        steps.push_back(line.substr(start));
    }
    Log("steps " + std::to_string(steps.size()));
    // The open-file dialogs wait for the file's dialog blocks from now on.
    SetStepFileRunning(true);
    qApp->installEventFilter(new WindowLog(qApp));
    new Script(std::move(steps), qApp);  // lives as long as the application object
}
