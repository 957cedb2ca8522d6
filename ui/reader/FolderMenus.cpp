#include "ui/reader/FolderMenus.h"

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <vector>

#include "interest/igclass.h"
#include "reader/FolderMenuSplit.h"
#include "ui/base/MessageBox.h"
#include "ui/reader/CreateFileFolder.h"

namespace {

// Marks of the items the pickers make, kept on the action so that a foreign
// action with data of its own is never taken for a folder.
constexpr const char* kFolderItemProperty = "vantleFolderItem";
constexpr const char* kCreateItemProperty = "vantleCreateFolderItem";
// Characters of each name in a sub-menu's label.
constexpr int kContextLabelCut = 18;
constexpr int kControlLabelCut = 20;
// Characters of a folder item's text in the "&Folders" menu.
constexpr int kControlItemCut = 99;

// The first n characters of text, never splitting a surrogate pair.
QString Cut(const QString& text, int n)
{
    if (n < 0 || text.size() <= n)
        return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// A menu text shows '&' as itself.
QString MenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString FolderName(const igclass* folder, int cut) { return Cut(DisplayString(folder->GetDisplayName(true)), cut); }

QAction* AddFolderItem(QMenu* menu, igclass* folder, int cut)
{
    QAction* action = menu->addAction(MenuText(FolderName(folder, cut)));
    action->setData(folder->number);
    action->setProperty(kFolderItemProperty, true);
    return action;
}

QString RunLabel(const igclass* first, const igclass* last, int cut)
{
    return MenuText(FolderName(first, cut) + QStringLiteral("...") + FolderName(last, cut));
}

// Appends folders [first, first + count) of the sorted list, split into
// sub-menus when there are more than 20; added gets every item and sub-menu
// action made (top level only).
void AppendFolders(QMenu* menu, const std::vector<igclass*>& folders, int first, int count, int labelCut, int itemCut,
                   std::vector<QAction*>* added)
{
    const std::vector<FolderMenuRun> runs = SplitFolderMenu(count);
    if (runs.empty()) {
        for (int i = first; i < first + count; ++i) {
            QAction* action = AddFolderItem(menu, folders[i], itemCut);
            if (added != nullptr)
                added->push_back(action);
        }
        return;
    }
    for (const FolderMenuRun& run : runs) {
        const int start = first + run.first;
        QMenu* sub = menu->addMenu(RunLabel(folders[start], folders[start + run.count - 1], labelCut));
        if (added != nullptr)
            added->push_back(sub->menuAction());
        AppendFolders(sub, folders, start, run.count, labelCut, itemCut, nullptr);
    }
}

QAction* AddCreateItem(QMenu* menu, const char* text)
{
    QAction* action = menu->addAction(QString::fromLatin1(text));
    action->setProperty(kCreateItemProperty, true);
    return action;
}

}  // namespace

int BuildFolderMenu(QMenu* menu, const igclass* leaveOut)
{
    if (menu == nullptr)
        return 0;
    const std::vector<igclass*> folders = CollectFolders(leaveOut);
    const int count = static_cast<int>(folders.size());
    if (count > 0) {
        AppendFolders(menu, folders, 0, count, kContextLabelCut, -1, nullptr);
        menu->addSeparator();
    }
    AddCreateItem(menu, kCreateFolderText);
    return count;
}

igclass* FolderFromAction(const QAction* action)
{
    if (action == nullptr || !action->property(kFolderItemProperty).toBool())
        return nullptr;
    bool ok = false;
    const int number = action->data().toInt(&ok);
    return ok ? FindFolderByNumber(number) : nullptr;
}

bool IsCreateFolderAction(const QAction* action)
{
    return action != nullptr && action->property(kCreateItemProperty).toBool();
}

igclass* ChooseFolder(const QAction* action, QWidget* parent)
{
    if (IsCreateFolderAction(action))
        return CreateFileFolder(parent);
    return FolderFromAction(action);
}

// ---- CControlFolders ----------------------------------------------------------------

CControlFolders::CControlFolders(QMenu* menu, igclass* owner, QObject* parent)
    : QObject(parent), m_menu(menu), m_owner(owner)
{
    if (menu == nullptr)
        return;
    menu->menuAction()->setToolTip(QStringLiteral("Move file to Vantle folder"));
    connect(menu, &QMenu::aboutToShow, this, &CControlFolders::Refill);
    connect(menu, &QMenu::triggered, this, &CControlFolders::OnTriggered);
    Refill();
}

QMenu* CControlFolders::Menu() const { return m_menu; }

void CControlFolders::Refill()
{
    if (m_menu == nullptr)
        return;
    // The items made last time go, with their sub-menus.
    for (QAction* action : m_menu->actions()) {
        if (!action->property(kFolderItemProperty).toBool() && !action->property(kCreateItemProperty).toBool())
            continue;
        m_menu->removeAction(action);
        // A sub-menu owns its action.
        if (QMenu* sub = action->menu())
            sub->deleteLater();
        else
            action->deleteLater();
    }
    const std::vector<igclass*> folders = CollectFolders(m_owner);
    std::vector<QAction*> added;
    AppendFolders(m_menu, folders, 0, static_cast<int>(folders.size()), kControlLabelCut, kControlItemCut, &added);
    for (QAction* action : added)
        action->setProperty(kFolderItemProperty, true);
    AddCreateItem(m_menu, kNewFolderText);
}

void CControlFolders::OnTriggered(QAction* action)
{
    // Sub-menu actions carry no number: FolderFromAction gives none for them.
    if (action == nullptr || action->menu() != nullptr)
        return;
    QWidget* parent = m_menu != nullptr ? m_menu->parentWidget() : nullptr;
    if (igclass* folder = ChooseFolder(action, parent))
        emit folderChosen(folder);
}
