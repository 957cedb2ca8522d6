#pragma once
// What a caller hands to a new composer: the e-mail recipients and the files
// to attach. The composer takes the lists over.
#include <string>
#include <vector>

constexpr size_t kRecipientAddressSize = 100;  // characters of one address
constexpr size_t kAttachmentPathSize = 400;    // bytes of one path

struct RecipientNode
{
    std::string address;  // up to kRecipientAddressSize characters
};

struct AttachmentNode
{
    std::string path;              // up to kAttachmentPathSize - 1 bytes; a longer one is refused
    bool storedEncrypted = false;  // the file lies enciphered in a group folder
};

using RecipientList = std::vector<RecipientNode>;
using AttachmentList = std::vector<AttachmentNode>;
