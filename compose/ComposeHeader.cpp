// The composer's header lists.
#include "compose/ComposeHeader.h"

// Appends a file to a message's attachment list; a path of 399 bytes fits, 400 is refused.
bool AddAttachment(AttachmentList* list, const std::string& path, bool storedEncrypted)
{
    if (!list || path.empty() || path.size() > kAttachmentPathSize - 1)
        return false;
    list->push_back(AttachmentNode{path, storedEncrypted});
    return true;
}
