#pragma once
// The fields of a search result that a multipart head record takes when the
// head is made for a result of the newsgroup search.
#include <cstdint>
#include <vector>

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

    // The post the hit names, for storing it as records.
    double size = 0;                    // bytes of the whole post
    int32_t partCount = 0;              // parts numbered 1..partCount; 0 counts as 1
    bool hasPart0 = false;              // the post also has a part 0
    double date = 0;                    // posting date (program time value)
    char subject[kMbSubjectSize] = {};  // without a part counter
    char from[kMbFromSize] = {};        // the sender
    std::vector<int32_t> results;       // records stored for the hit (the head of a multipart post)
};
