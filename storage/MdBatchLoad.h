#pragma once
// Loading the descriptors of a whole message base in batches.
//
// One walk reads the records in file order under the caller's hold of the
// base; each record read is copied as an image (fields block and header
// fields) and its descriptor is filled from the image on several threads
// while the walk reads on. The descriptors come back in record order, each
// equal to what Md::Load fills from the same record, their texts in the
// list's arena. A base of the outbox, or a short walk, is loaded one record
// at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class IgBase;
class MdList;
class MsgBase;
struct Md;

// A record read before: its fields block and the fixed fields of its header,
// answered under the names MsgBase's getters have.
struct MbRecordImage
{
    int32_t address = 0;
    const unsigned char* seg0 = nullptr;
    int seg0Length = 0;
    int kind = 0;
    uint32_t flags = 0;
    uint32_t accNum = 0;
    int partNumber = 0;
    int partTotal = 0;
    // Set by IndexFields: the first field of each tag below kIndexedTags,
    // null when the record has none.
    const unsigned char* const* fieldStarts = nullptr;

    static constexpr int kIndexedTags = 64;
    // Finds the first field of each tag below kIndexedTags in one pass over
    // the fields block into starts (kIndexedTags entries, which must outlive
    // the getters' use), so each getter below starts at its field.
    void IndexFields(const unsigned char** starts);
    // Where a lookup of tag starts: its first field, or the whole block.
    const unsigned char* FieldList(int tag) const;

    uint32_t GetAccNum(int32_t address = 0) const;
    double GetDate() const;
    void GetPartCount(int* number, int* total) const;
    bool GetSubject(char* out, int size) const;
    bool GetFrom(char* out, int size) const;
    bool GetOutboxText(char* out, int size) const;
    bool GetString(int tag, char* out, int size) const;
    bool GetInt(int tag, int32_t* value) const;
    bool GetReferences(char* out, int size) const;
    bool GetNewsgroupName(char* out, int size) const;
    int32_t GetGroupNumber() const;
    uint32_t GetFlags() const { return flags; }
    int32_t GetLines() const;
    int64_t GetArticleNumber() const;
    int32_t GetTotalLines() const;
    int GetFieldLength(int tag) const;
    int GetKind() const { return kind; }
};

// Called for each record the walk reads, with the count read so far (before
// its descriptor is made); false stops the walk.
using MdLoadStep = std::function<bool(int read)>;

// Walks every record of base (held by the caller; the walk rewinds it) and
// appends to out a descriptor of list for each record Md::Load would fill, in
// record order. threads 0: one per core (at most 8). False when step stopped
// the walk: out then holds the descriptors made so far.
bool LoadAllDescriptors(MsgBase* base, IgBase* group, MdList* list, std::vector<Md*>* out, const MdLoadStep& step,
                        int threads = 0);
