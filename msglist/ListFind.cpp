// ListCore: what the list's find needs from the shown group: the text the
// pane marks in a found message, and the body of a downloaded message.
#include <algorithm>
#include <cstring>
#include <string>

#include "msglist/ListCore.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/StoredBody.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"

void ListCore::SetListFindText(const char* text)
{
    char* target = m_impl->findText;
    const size_t size = sizeof m_impl->findText;
    const size_t length = text != nullptr ? std::min(std::strlen(text), size - 1) : 0;
    if (length > 0)
        std::memcpy(target, text, length);
    target[length] = '\0';
    UpdateCommands();
}

bool ListCore::ReadRowBody(int row, std::string* body)
{
    const Md* md = GetRowMd(row);
    MsgBase* base = m_base;
    if (md == nullptr || base == nullptr || !IsBodyReadable(*md))
        return false;
    const BaseHold hold(*this, "ROWLSTVW37");
    if (!hold)
        return false;
    return ReadBodyText(*base, md->record, body);
}
