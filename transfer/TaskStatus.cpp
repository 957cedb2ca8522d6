#include "transfer/TaskStatus.h"

#include <cstring>

namespace {
void CleanText(const char* text, char* out)
{
    size_t n = 0;
    if (text != nullptr) {
        for (; text[n] != '\0' && n < kTaskTextSize - 1; ++n) {
            const auto c = static_cast<unsigned char>(text[n]);
            out[n] = c < 32 ? ' ' : static_cast<char>(c);
        }
    }
    while (n > 0 && static_cast<unsigned char>(out[n - 1]) <= 32)
        --n;
    out[n] = '\0';
}
}  // namespace

void TaskStatus::SetText(const char* text)
{
    std::lock_guard<std::mutex> hold(m_guard);
    CleanText(text, m_text);
}

void TaskStatus::GetText(char* buffer, int size) const
{
    if (buffer == nullptr || size < 1)
        return;
    std::lock_guard<std::mutex> hold(m_guard);
    size_t n = strnlen(m_text, static_cast<size_t>(size - 1));
    std::memcpy(buffer, m_text, n);
    buffer[n] = '\0';
}

void TaskStatus::SetActive(int level)
{
    std::lock_guard<std::mutex> hold(m_guard);
    m_level.store(level, std::memory_order_relaxed);
    m_state.store(kTaskActive, std::memory_order_relaxed);
}

void TaskStatus::SetFinal(const char* text, int state)
{
    std::lock_guard<std::mutex> hold(m_guard);
    CleanText(text, m_text);
    m_state.store(state, std::memory_order_relaxed);
    m_done.store(state == kTaskCompleted ? m_total.load(std::memory_order_relaxed) : 0, std::memory_order_relaxed);
}

void TaskStatus::Clear()
{
    std::lock_guard<std::mutex> hold(m_guard);
    m_text[0] = '\0';
    m_state.store(kTaskIdle, std::memory_order_relaxed);
    m_done.store(m_total.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

int TaskStatus::GetPercent() const
{
    const int32_t total = GetTotal();
    if (GetState() != kTaskActive || total <= 0)
        return 0;
    const int64_t percent = static_cast<int64_t>(GetDone()) * 100 / total;
    return percent > 100 ? 100 : static_cast<int>(percent < 0 ? 0 : percent);
}

TaskStatus& GetMaintenanceStatus()
{
    static TaskStatus status;
    return status;
}
