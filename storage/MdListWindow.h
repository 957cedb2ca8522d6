#pragma once
// What the descriptor code asks of the message list window: its filter test,
// the size it shows for a row, the list it shows for a group and the view
// settings it copies into a list before building. The window installs itself
// while it exists; with none installed the list does without (no filtering,
// the estimated size, no shown list).
#include "storage/Md.h"

class IgBase;
class MdList;

// Answers of the filter test.
constexpr int kMdFilterShow = 1;     // append to the view
constexpr int kMdFilterHide = 0;     // keep in the list, out of the view
constexpr int kMdFilterRemove = -1;  // remove from the list

class MdListWindow
{
public:
    virtual ~MdListWindow() = default;
    // kMdFilterShow, kMdFilterHide or kMdFilterRemove for a descriptor.
    virtual int FilterTest(Md* md) = 0;
    // The size the row of md shows.
    virtual double DisplayedSize(const Md* md) { return md->estimatedSize; }
    // The list shown for group, or null.
    virtual MdList* GetShownList(IgBase* group)
    {
        (void)group;
        return nullptr;
    }
    // Copies the view settings (show incomplete sets, show duplicate volumes,
    // let replies name PAR files) into list.
    virtual void CopyViewSettings(MdList* list) { (void)list; }
};

// Installs window (null removes it). It must outlive its installation.
void InstallMdListWindow(MdListWindow* window);
// The installed window, or null.
MdListWindow* GetMdListWindow();
// The size a row shows: the window's, else the estimated size.
double GetDisplayedSize(const Md* md);
