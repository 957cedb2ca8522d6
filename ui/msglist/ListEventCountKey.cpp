// The list's F8 key: the group-event count file opens or closes.
#include <string>

#include "msglist/ListCore.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CRowListView.h"

void CRowListView::OnEventCountKey()
{
    if (m_core == nullptr)
        return;
    std::string text;
    std::string title;
    m_core->ToggleEventCountFile(&text, &title);
    ShowBox(this, text.c_str(), title.c_str(), MessageBoxIcon::Information, MessageBoxButtons::Ok);
}
