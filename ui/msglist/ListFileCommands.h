#pragma once
// The message list's commands of archive records, archive marks, attachments saved, moved and opened, and moves to
// folders.
#include <cstdint>
#include <memory>

class CRowListView;
class QWidget;

// Handles one of these commands (menu id, or the view's internal id with its
// code); false when id and code are not one of them.
bool HandleFileCommand(CRowListView& view, int id, int code, intptr_t param);

// The progress meter of long passes over the selected messages ("Moving %d
// files to %s", "Saving %d files"). The main frame installs the program's
// meter at start-up; without one the passes run without a meter.
class ListMeter
{
public:
    virtual ~ListMeter() = default;
    virtual void SetText(const char* text) = 0;
    virtual void SetRange(int total) = 0;
    virtual void SetPos(int count) = 0;
    // Pumps waiting messages, then answers whether Cancel was pressed.
    virtual bool IsCancelled() = 0;
};
using ListMeterFactory = std::unique_ptr<ListMeter> (*)(QWidget* parent);
// Installs factory (null: no meter).
void InstallListMeterFactory(ListMeterFactory factory);
