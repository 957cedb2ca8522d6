/*
 * Opens a row through the view's reading owner; no owner, a row out of range or a record not above
 * zero does nothing.
 */
#include "msglist/ui/ListOpenRowStandIn.h"

#include "msglist/ui/CRowListView.h"
#include "msglist/ui/ListReadingOwner.h"
#include "reader/ui/ReadingWindowOwner.h"

void ListOpenRowStandIn(CRowListView* view, int row)
{
    ListReadingOwner* owner = ListReadingOwner::For(view);
    if (owner == nullptr || row < 0 || row >= owner->RowCount() || owner->RowRecord(row) <= 0)
        return;
    owner->Open(row, kReadList);
}
