/*
 * Reads the newsgroup categories behind a wait box and reports whether a tree came out of it.
 */
#include "ui/shell/CSetCat.h"

#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/shell/NewsgroupSetupTexts.h"

CSetCat::CSetCat(QWidget* parent) : WaitBox("Setting up newsgroup categories...", parent) {}

bool EnsureNewsgroupCategories(QWidget* parent)
{
    if (NgCategoryHead() != nullptr)
        return true;
    {
        // The inner scope takes the box down before any message below appears.
        CSetCat box(parent);
        NgReadCategories();
    }
    if (NgCategoryHead() != nullptr)
        return true;
    // A failure with no listing running returns false without a message.
    if (g_NgTable.IsListing() && !RefuseWhileGettingNewsgroups(parent))
        ShowBox(parent, kListingRefusalText, kListingRefusalCaption, MessageBoxIcon::Information,
                MessageBoxButtons::Ok);
    return false;
}
