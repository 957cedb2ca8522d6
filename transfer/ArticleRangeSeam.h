#pragma once
// The article ranges that news servers report for their newsgroups, as the
// layers below the message list reach them. The scanner records the range a
// GROUP reply gives; expiry and the list ask whether an interest group's
// header-only record still lies inside the range of its server and newsgroup.
// The message list keeps the ranges and installs itself at start-up; until
// then, and after Install(nullptr), nothing is recorded and every article
// counts as available. Safe from any thread; callers hold no record-file lock
// they would not also hold while taking a short list lock.
#include <cstdint>

class ArticleRangeSeam
{
public:
    virtual ~ArticleRangeSeam() = default;
    // Remembers low and high (and count) as the range of newsgroup on server.
    virtual void Update(int32_t /*server*/, int32_t /*newsgroup*/, int64_t /*low*/, int64_t /*high*/, int64_t /*count*/)
    {}
    // True when a range is known for (server, newsgroup) and article lies
    // below its low or above its high.
    virtual bool IsUnavailable(int64_t /*article*/, int32_t /*server*/, int32_t /*newsgroup*/) { return false; }
};

void InstallArticleRangeSeam(ArticleRangeSeam* seam);
ArticleRangeSeam& GetArticleRangeSeam();
