// MdList: the view's own-thread selection and filter verdict for the list
// window, and the multipart heads the list window makes and drops.
#include "core/NamedLock.h"
#include "storage/IgHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListWindow.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

// Turns the list window's filter answer into a small verdict code and manages the list's multipart
// heads. A head is made from a descriptor's Subject and sender, and every removal here ends in
// FreeMph, which detaches it from the list, the index and its owner.
int MdList::KeepPostedThreads(bool yes)
{
    FilterOwnThreads(yes ? 1 : 0);
    return GetCount();
}

int MdList::CheckProtected(Md* md)
{
    MdListWindow* window = GetMdListWindow();
    if (window == nullptr || md == nullptr)
        return 0;
    // Hide, like any unexpected answer, falls to the default and gives 1.
    switch (window->FilterTest(md)) {
    case kMdFilterShow: return 0;
    case kMdFilterRemove: return 2;
    default: return 1;
    }
}

Mph* MdList::CreateMph(Md* md, bool readParts)
{
    if (!Md::IsValid(md))
        return nullptr;
    if (md->mph != nullptr)
        return md->mph;
    if ((md->flags & kMbHasParts) == 0 && md->recordParts == 0)
        return nullptr;
    char subject[kMdSubjectSize];
    char sender[kMbFromSize];
    md->GetSubject(subject, false);
    md->GetFrom(sender, sizeof sender);
    return AddMph(md, subject, sender, readParts);
}

void MdList::FreeMph(Mph* mph)
{
    if (mph == nullptr)
        return;
    IgHold("FreeMph", m_group);
    // Walking the links themselves lets the first head be unlinked like any other.
    for (Mph** link = &m_mphList; *link != nullptr; link = &(*link)->next) {
        if (*link == mph) {
            *link = mph->next;
            break;
        }
    }
    mph->next = nullptr;
    RemoveMphFromIndex(mph);
    // The owner may already point to another head, which must stay.
    if (mph->owner != nullptr && mph->owner->mph == mph)
        mph->owner->mph = nullptr;
    mph->owner = nullptr;
    // A temporary head is detached but not deleted, so its memory outlives this call.
    if ((mph->flags & kMphTemporary) == 0)
        delete mph;
    IgRelease("FreeMph", m_group);
}

bool MdList::RemoveMph(int32_t record, Mph* mph)
{
    if (mph == nullptr) {
        for (Mph* head = m_mphList; head != nullptr && mph == nullptr; head = head->next) {
            // Record 0 matches no head, so it returns false without a given mph.
            if (head->headRecord == record && record != 0)
                mph = head;
        }
    }
    if (mph == nullptr)
        return false;
    FreeMph(mph);
    return true;
}

int MdList::CheckAmbiguousParts(TaskStatus* status)
{
    // Counted before the analysis, so the result is not what remains afterwards.
    const int count = CountAmbiguousParts();
    if (count > 0)
        AnalyzeAmbiguousParts(status);
    return count;
}
