// ListCore: combining by hand. "Manually combine parts" joins stored
// messages in an order the user chose, and forces the combine of a multipart
// post from the parts whose bodies are stored, without fetching the others.
#include <cstdio>
#include <cstring>

#include "core/SubjectMatch.h"
#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCore.h"
#include "msglist/RowStatus.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"

namespace {

bool IsLive(const Md* md) { return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0; }

// A part's body is stored: it is no header only, and no notice of a failed fetch.
bool BodyStored(const MultipartPart& part)
{
    return part.record != 0 && (part.status & (kStatusHeaderOnly | kStatusNotice)) == 0;
}

}  // namespace

MultipartRequest* ListCore::MakeManualMultipartRequest(Md* const* parts, int count, bool deleteParts)
{
    igclass* group = GetCurrentGroup();
    if (group == nullptr || m_base == nullptr || parts == nullptr || count <= 0 || !IsLive(parts[0]))
        return nullptr;
    const Md* first = parts[0];
    char subject[kMdSubjectSize];
    first->GetSubject(subject, true);
    char name[kMdSubjectSize];
    int part = 1;
    int total = 1;
    SubjectFileName(subject, name, &part, &total);
    const int from = part > 0 ? 1 : 0;
    CutPartCounter(subject, false);
    const char* text = subject;
    while (*text == ' ' || *text == '\t')
        ++text;

    auto* request = new MultipartRequest(nullptr, group, count - 1 + from);
    request->manualOrder = true;
    request->context = m_online;
    request->groupNumber = group->number;
    request->headRecord = first->record;
    request->listRecord = first->record;
    request->date = first->date;
    std::snprintf(request->subject, sizeof request->subject, "%s", text);
    int64_t lines = 0;
    if (const BaseHold hold{*this, "ROWLSTVW34"}) {
        for (int i = 0; i < count; ++i) {
            const Md* md = parts[i];
            if (!IsLive(md) || i + from > request->GetLastIndex())
                continue;
            MultipartPart& entry = request->Part(i + from);
            entry.record = md->record;
            entry.lines = md->lines;
            entry.status = md->flags & ~kStatusDownloading;
            ++request->partsWithRecords;
            if (i + from > 0)
                ++request->partsPresent;
            if ((md->flags & kStatusHeaderOnly) == 0)
                ++request->partsDownloaded;
            lines += md->lines;
        }
    }
    request->totalLines = lines;
    request->yenc = MentionsYenc(subject);
    const double l = static_cast<double>(lines);
    request->sizeEstimate = request->yenc ? l * 130 : l * 45;
    request->bytesExpected = request->yenc ? l * 130.35 : l * 63.19;
    // Every chosen message is there: whether they go is the user's choice.
    request->complete = true;
    request->deleteParts = deleteParts;
    return request;
}

MultipartRequest* ListCore::MakeForceCombineRequest(int row)
{
    Md* md = GetRowMd(row);
    DownloadRecords* records = GetRecords();
    if (!IsLive(md) || md->recordParts == 0 || records == nullptr)
        return nullptr;
    m_window->SetBusyCursor(true);
    md->flags &= ~kStatusUnavailable;
    MultipartRequest* request = records->MakeMultipartRequest(md->record, true, true);
    m_window->SetBusyCursor(false);
    if (request != nullptr)
        request->forced = true;
    return request;
}

int ListCore::StoredParts(const MultipartRequest& request)
{
    int stored = 0;
    for (int i = 0; i <= request.GetLastIndex(); ++i)
        if (BodyStored(request.Part(i)))
            ++stored;
    return stored;
}

int ListCore::PartsNotStored(const MultipartRequest& request)
{
    int missing = 0;
    for (int i = 1; i <= request.GetLastIndex(); ++i)
        if (!BodyStored(request.Part(i)))
            ++missing;
    return missing;
}

bool ListCore::QueueStoredPartsCombine(MultipartRequest* request)
{
    if (request == nullptr)
        return false;
    bool leftOut = false;
    for (int i = 0; i <= request->GetLastIndex(); ++i) {
        MultipartPart& part = request->Part(i);
        if (part.record == 0 || BodyStored(part))
            continue;
        part = MultipartPart{};
        if (i > 0)
            --request->partsPresent;
        leftOut = true;
    }
    request->forced = true;
    request->asStored = true;
    if (leftOut) {
        // The post's head lists parts that are not fetched now: queued as a
        // request of its own parts, the head's marks stay as they are.
        request->builtFromList = false;
        request->complete = false;
    }
    request->nothingToFetch = true;
    return QueueMultipartRequest(request);
}
