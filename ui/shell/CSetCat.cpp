#include "shell/ui/CSetCat.h"

#include "platform/ui/MessageBox.h"
#include "shell/newsgroups/NgCategories.h"
#include "shell/newsgroups/NgTable.h"
#include "shell/ui/NewsgroupFetch.h"
#include "shell/ui/NewsgroupSetupTexts.h"

CSetCat::CSetCat(QWidget* parent) : WaitBox("Setting up newsgroup categories...", parent) {}

bool EnsureNewsgroupCategories(QWidget* parent)
{
    if (NgCategoryHead() != nullptr)
        return true;
    {
        CSetCat box(parent);
        NgReadCategories();
    }
    if (NgCategoryHead() != nullptr)
        return true;
    if (g_NgTable.IsListing() && !RefuseWhileGettingNewsgroups(parent))
        ShowBox(parent, kListingRefusalText, kListingRefusalCaption, MessageBoxIcon::Information,
                MessageBoxButtons::Ok);
    return false;
}
