// The completed multipart messages waiting for the message-processing worker.
#include <deque>
#include <mutex>

#include "decoding/PartsDb.h"
#include "storage/Message.h"

namespace {

struct CompletedQueue
{
    std::mutex lock;
    std::deque<Message*> messages;
};

CompletedQueue& Queue()
{
    static CompletedQueue queue;
    return queue;
}

}  // namespace

void PutCompletedMultipart(Message* message)
{
    if (message == nullptr)
        return;
    CompletedQueue& queue = Queue();
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.messages.push_back(message);
}

Message* TakeCompletedMultipart()
{
    CompletedQueue& queue = Queue();
    std::lock_guard<std::mutex> hold(queue.lock);
    if (queue.messages.empty())
        return nullptr;
    Message* message = queue.messages.front();
    queue.messages.pop_front();
    return message;
}

int CountCompletedMultipart()
{
    CompletedQueue& queue = Queue();
    std::lock_guard<std::mutex> hold(queue.lock);
    return static_cast<int>(queue.messages.size());
}
