#pragma once
// The fields of a search result that a multipart head record takes when the
// head is made for a result of the newsgroup search.
#include <cstdint>

#include "storage/MsgBase.h"

struct SearchHit
{
    uint32_t flags = 0;                  // ORed into the head's record flags
    double value = 0;                    // record tags 22 and 49
    int32_t integer = 0;                 // record tag 25
    char text1[kMbSearchTextSize] = {};  // record tag 23, at most 99 characters
    char text2[kMbSearchTextSize] = {};  // record tag 24, at most 99 characters
    const char* idList1 = nullptr;       // record tag 51: Message-ID list, may be null
    const char* idList2 = nullptr;       // record tag 50: Message-ID list, may be null
};
