#pragma once
// The posts one queue command of the message list sends (the selected rows,
// the tagged ones, a thread) are one job: they end together, with one
// outcome. Those a file set already waits for (a RAR set, an .nzb's set
// tagged for later) go with that set, whose outcome stands for them; the
// others join one plain set of the job, started open, and each joins before
// its download is queued, so that its end is never missed. Once the command
// has queued every post the job closes, named after its one post's file, or
// after its first post's file with the count of the others.
//
// Used on the window thread only, one command at a time.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class igclass;
struct RdcSet;

class ListQueueJob
{
public:
    explicit ListQueueJob(igclass* group) : m_group(group) {}
    // Closes the job.
    ~ListQueueJob() { Close(); }
    ListQueueJob(const ListQueueJob&) = delete;
    ListQueueJob& operator=(const ListQueueJob&) = delete;

    // The file-set token to queue the post at record of the group with
    // (subject names its file): the set that waits for the post when one
    // does, else the job's set, which the post joins. Null when neither
    // takes it.
    RdcSet* Join(int32_t record, const char* subject);
    // The post at record was not queued after all: it leaves the job.
    void Leave(int32_t record);
    // Every post is queued: the job ends once the last of them has.
    void Close();

    // "holiday.jpg", "holiday.jpg and 4 more": the name of a job of posts
    // whose first has that file name.
    static std::string NameFor(const std::string& firstName, int count);

private:
    igclass* m_group;
    RdcSet* m_set = nullptr;                               // the job's open set, once a post joined
    std::vector<std::pair<int32_t, std::string>> m_posts;  // the joined posts with their file names
};
