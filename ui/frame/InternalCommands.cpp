/*
 * Registers the two event types on first use and ends the ownership of what an internal command
 * carries: whatever TakeBlock or TakeGrant has not moved out is released by the destructor.
 */
#include "ui/frame/InternalCommands.h"

#include <QCoreApplication>
#include <QObject>

#include "core/memalloc.h"
#include "storage/CFio.h"

QEvent::Type InternalCommandEventType()
{
    // registerEventType gives out a new number at each call, so the first one is kept. A static
    // local is initialised once even when several threads arrive together.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type PaneCommandEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

InternalCommandEvent::InternalCommandEvent(int code, void* block)
    : QEvent(InternalCommandEventType()), m_code(code), m_block(block)
{}

// The code is read before the grant is moved away because m_code is declared ahead of m_grant.
InternalCommandEvent::InternalCommandEvent(std::unique_ptr<LockRequest> grant)
    : QEvent(InternalCommandEventType()), m_code(grant ? grant->code : 0), m_grant(std::move(grant))
{}

InternalCommandEvent::~InternalCommandEvent()
{
    if (m_block != nullptr)
        memfree(m_block);
    // A grant nobody ran still holds the file's lock: give it back, or every
    // later taker of that file would wait for ever.
    if (m_grant != nullptr && m_grant->file != nullptr)
        m_grant->file->Unlock();
}

void* InternalCommandEvent::TakeBlock()
{
    void* block = m_block;
    m_block = nullptr;
    return block;
}

std::unique_ptr<LockRequest> InternalCommandEvent::TakeGrant() { return std::move(m_grant); }

void PostPaneCommand(QObject* pane, int code, int id, intptr_t param)
{
    if (pane != nullptr)
        QCoreApplication::postEvent(pane, new PaneCommandEvent(code, id, param));
}
