#pragma once
// Which items of the message list's popup menus are offered for the shown
// group and the selected rows, and what the "Combine/Decompress..." submenu
// offers. Pure rules: the view gathers the facts, the menus apply the result.
#include <cstdint>
#include <string>
#include <vector>

// The popup menu a group kind gets.
enum class ListMenuKind
{
    News,    // subscribed newsgroups, searches, interest groups with an online context
    Folder,  // interest groups without one, the inbox, file folders
    Mail,    // the outbox
};
ListMenuKind ListMenuKindFor(int groupKind, bool hasOwnOnlineContext);

// Submenus of the menus, named by what they hold (they have no command id).
enum ListMenuHandle : int
{
    kMenuAttachments = -1,   // "File attachments..."
    kMenuCombine = -2,       // "Combine/Decompress..."
    kMenuSort = -3,          // "Sort..."
    kMenuMoveToFolder = -4,  // "Move to folder..."
    kMenuReply = -5,         // "Reply..."
};

// One row as the rules see it.
struct MenuRowFacts
{
    uint32_t status = 0;             // RowStatus bits (header only, unavailable, queued ...)
    bool hasFiles = false;           // decoded files were written for it
    bool threadChild = false;        // it has a thread parent
    bool multipartPossible = false;  // a multipart request can be made for it
    bool namesRarOrPar = false;      // its subject names a RAR or PAR file
};

// The selected rows examined for the menus.
constexpr int kMenuScanRows = 20;

struct ListMenuFacts
{
    int groupKind = 8;
    bool threaded = false;
    bool filesInOwnFolder = true;        // decoded files are kept in the group's own folder
    bool hasRow = false;                 // the context row has a usable message
    MenuRowFacts row;                    // the context row
    std::vector<MenuRowFacts> selected;  // at most kMenuScanRows selected rows
};

struct MenuItemState
{
    int item;  // a command id or a ListMenuHandle
    bool enabled;
    bool operator==(const MenuItemState&) const = default;
};

// The state of every item whose state depends on the group and selection,
// for the menu kind; the other items are always offered.
std::vector<MenuItemState> ListMenuEnabling(ListMenuKind kind, const ListMenuFacts& facts);

// ---- "Combine/Decompress..." ----

struct CombineRowFacts
{
    std::string fileName;  // the file name the subject names ("" none)
    bool hasFiles = false;
    bool unavailable = false;
    bool multipart = false;  // a multipart post (partsPresent counts its parts)
    int partsPresent = 0;
};

// The selected rows examined for the combine submenu.
constexpr int kCombineScanRows = 200;

struct CombineEnabling
{
    bool manual = false;  // 3880 "Manually combine parts"
    bool split = false;   // 3881 "Combine split-file messages"
    bool rar = false;     // 3882 "Decompress RAR archive"
    bool ts = false;      // 3883 "Combine transport stream files"
    bool operator==(const CombineEnabling&) const = default;
};

// selected: the selected rows in order (at most kCombineScanRows are read);
// focus: the focus row (null: none).
CombineEnabling CombineMenuEnabling(const std::vector<CombineRowFacts>& selected, const CombineRowFacts* focus);

// A name ending in '.' and at least one digit ("x.avi.001").
bool IsSplitNumberedName(const std::string& name);
// A RAR volume or a PAR file by its last extension.
bool IsRarOrParName(const std::string& name);
