/*
 * Lets the message list show its progress in the shell's CStartMeter, by wrapping one as a
 * ListMeter and installing a factory that makes them.
 */
#include "ui/shell/ListMeters.h"

#include "ui/msglist/ListFileCommands.h"
#include "ui/shell/SmallWindows.h"

namespace {

class StartMeter final : public ListMeter
{
public:
    explicit StartMeter(QWidget* parent) : m_meter(parent) { m_meter.show(); }
    void SetText(const char* text) override { m_meter.SetText(text); }
    void SetRange(int total) override { m_meter.SetRange(total); }
    void SetPos(int count) override { m_meter.SetPos(count); }
    bool IsCancelled() override { return m_meter.IsCancelled(); }

private:
    CStartMeter m_meter;
};

std::unique_ptr<ListMeter> MakeStartMeter(QWidget* parent) { return std::make_unique<StartMeter>(parent); }

}  // namespace

// Null removes the factory; meters already made stay with whoever holds their unique_ptr.
void InstallListMeters(bool on) { InstallListMeterFactory(on ? &MakeStartMeter : nullptr); }
