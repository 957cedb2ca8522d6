#pragma once
// Internal commands as Qt events. A worker's post becomes an
// InternalCommandEvent posted to the main frame; the event owns the command's
// block until the handler takes it, and frees a block never handed over (the
// frame went away, the event loop ended first). Commands to the panes
// (codes 3100-3105 to the tree, 0x3F4, 0x3F5 and 0x3FC to the message list)
// are PaneCommandEvents posted to the pane.
#include <QEvent>
#include <cstdint>
#include <memory>

#include "core/FrameCommands.h"

// The event type of internal commands to the frame (registered once).
QEvent::Type InternalCommandEventType();
// The event type of commands posted to a pane.
QEvent::Type PaneCommandEventType();

class InternalCommandEvent : public QEvent
{
public:
    // Takes block over (memalloc'd, may be null).
    InternalCommandEvent(int code, void* block);
    // A granted record-file lock: the event releases the lock and drops the
    // request when the handler never took it.
    explicit InternalCommandEvent(std::unique_ptr<LockRequest> grant);
    ~InternalCommandEvent() override;
    InternalCommandEvent(const InternalCommandEvent&) = delete;
    InternalCommandEvent& operator=(const InternalCommandEvent&) = delete;

    int Code() const { return m_code; }
    const void* Block() const { return m_block; }
    // Hands the block over: the caller frees it with memfree.
    void* TakeBlock();
    // Hands the granted lock request over: the caller releases the lock.
    std::unique_ptr<LockRequest> TakeGrant();
    bool IsLockGrant() const { return m_grant != nullptr; }

private:
    int m_code;
    void* m_block = nullptr;
    std::unique_ptr<LockRequest> m_grant;
};

// Pane command codes (the high word of the pane's command message).
enum PaneCommandCode : int
{
    kNgtUnsubscribeNode = 3100,  // param: the node
    kNgtFocusGallery = 3101,
    kNgtFocusStoredFiles = 3102,
    kNgtFocusMessageList = 3103,
    kNgtGroupCountsChanged = 3104,  // param: the group's number
    kNgtNextUnreadGroup = 3105,
    kRlvStopDownloads = 0x3F4,    // id 1000
    kRlvScheduleEnded = 0x3F5,    // id 1000: the download schedule ended
    kRlvClearNewMarkers = 0x3FC,  // id 1000
};

class PaneCommandEvent : public QEvent
{
public:
    PaneCommandEvent(int code, int id, intptr_t param)
        : QEvent(PaneCommandEventType()), m_code(code), m_id(id), m_param(param)
    {}
    int Code() const { return m_code; }
    int Id() const { return m_id; }
    intptr_t Param() const { return m_param; }

private:
    int m_code;
    int m_id;
    intptr_t m_param;
};

class QObject;
// Posts a command to a pane (any thread); nothing when pane is null.
void PostPaneCommand(QObject* pane, int code, int id, intptr_t param);
