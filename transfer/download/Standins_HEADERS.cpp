// Stand-ins until the owners' code is merged (deleted at merge):
//   helper CORE:  Oig construction, binding, Destroy and the OigRef registry,
//                 ClearHeaderOptions, AbortHeaders, OisSession, MrbChange.
//   helper MULTI: QueueMessageMrb.
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "core/TaskStatus.h"
#include "interest/igclass.h"
#include "msglist/requests/MultipartRequest.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/download/Dispatcher.h"
#include "transfer/download/HeaderDownload.h"
#include "transfer/download/Oig.h"
#include "transfer/download/OisSession.h"

namespace {
std::mutex g_lock;
std::condition_variable g_released;
struct Entry
{
    Oig* context;
    int holders;
    bool going;
};
std::unordered_map<uint32_t, Entry> g_contexts;
uint32_t g_nextId = 1;
}  // namespace

Oig::Oig()
{
    status = new TaskStatus;
    std::lock_guard<std::mutex> hold(g_lock);
    m_id = g_nextId++;
    g_contexts[m_id] = Entry{this, 0, false};
}

Oig::~Oig() { delete status; }

int Oig::SetGroup(igclass* g)
{
    group = g;
    base = g->OpenMessageBase(6);
    return 0;
}

void Oig::ClearHeaderOptions()
{
    headerWanted = 0;
    headerOptions = 0;
}

void Oig::Destroy(Oig* context)
{
    if (context == nullptr)
        return;
    std::unique_lock<std::mutex> hold(g_lock);
    auto it = g_contexts.find(context->m_id);
    it->second.going = true;
    g_released.wait(hold, [&] { return it->second.holders == 0; });
    g_contexts.erase(it);
    hold.unlock();
    delete context;
}

OigRef::OigRef(uint32_t id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_contexts.find(id);
    if (it == g_contexts.end() || it->second.going)
        return;
    ++it->second.holders;
    m_context = it->second.context;
}

OigRef::~OigRef()
{
    if (m_context == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    --g_contexts[m_context->GetId()].holders;
    g_released.notify_all();
}

OigRef::OigRef(OigRef&& other) noexcept : m_context(other.m_context) { other.m_context = nullptr; }

void AbortHeaders(Oig* context)
{
    context->ClearHeaderOptions();
    DropQueuedHeaders(context->GetId());
}

void MrbChange(mrb*, bool) {}

void QueueMessageMrb(Oig*, IgBase*, int, RdcSet*, int32_t, const char*, uint32_t, double, int32_t, const char*, int,
                     int, int, int)
{}

void OisSession::SetError(int, const char*) {}
int OisSession::Reconnect(int, int*) { return 0; }
int OisSession::ConnectWithRetries(bool)
{
    return task != nullptr && task->GetSession() != nullptr && task->GetSession()->IsConnected() ? 0 : -8;
}
void OisSession::ReturnNntp(bool) {}
void OisSession::DropNntp() {}

OisSession::OisSession(Oig* c) : context(c), group(c->group), server(c->server) {}
OisSession::~OisSession() = default;
