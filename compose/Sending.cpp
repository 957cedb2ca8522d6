/*
 * Turns the steps of a delivery into what the user sees and what the record keeps. Status,
 * progress and error text all go into the one shared SendStatus, errors to the event log as well,
 * while log lines gather in the SendLog the caller passes along.
 */
#include "compose/Sending.h"

#include <string.h>

#include <cstdint>
#include <cstdio>

#include "compose/OutgoingMessage.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "transfer/Nntp.h"

void SetSendStatusText(const char* text) { GetSendStatus().SetStatusText(text); }

void SetSendError(const char* text)
{
    SendStatus& status = GetSendStatus();
    status.SetStatusText(text);
    status.SetBusy(false);
    status.GetTaskStatus().SetErrorText(text);
    LogEvent(g_EventLog.load(), kEventError, "%s", text);
}

void ReportSendProgress(int64_t done, int64_t total, void* /*context*/)
{
    SendStatus& status = GetSendStatus();
    if (done == -1) {
        status.SetStatusText("Message transmitted. Waiting for server to accept it.");
        return;
    }
    status.GetTaskStatus().SetDone(static_cast<int32_t>(done > INT32_MAX ? INT32_MAX : done));
    int64_t percent = 0;
    // Dividing total first keeps the product small: 500 of 2000 gives 5000 / 200 = 25. For small
    // totals the rounding overshoots, 15 of 19 giving 150, hence the cap.
    if (total > 10) {
        percent = done * 10 / (total / 10);
        if (percent > 100)
            percent = 100;
    }
    char text[kSendStatusTextSize];
    std::snprintf(text, sizeof text, "%s: %d%%", "Sending message", static_cast<int>(percent));
    status.SetStatusText(text);
}

void SendLog::Add(const char* event)
{
    char date[64];
    FormatDate(date, "%E", GetLocalNow());
    m_text.append(date);
    m_text.push_back(':');
    m_text.append(event);
    m_text.append("\r\n");
}

void DeliveryRecord::Wipe()
{
    explicit_bzero(account.smtpPassword, sizeof account.smtpPassword);
    explicit_bzero(account.popPassword, sizeof account.popPassword);
}

Nntp* GetSenderTask()
{
    static Nntp task(true, true, nullptr);
    return &task;
}
