#pragma once
// A base for test window services: every dialog is declined (no question
// agreed to, no folder or file name chosen), help and errors show nothing. A
// test gives ShowMessageBox and overrides what it records.
#include "core/WindowServices.h"

class QuietWindowServices : public WindowServices
{
public:
    bool AskQuestion(const char*, const char*) override { return false; }
    bool SelectDirectory(const char*, char*, size_t) override { return false; }
    bool ChooseSaveFileName(const char*, const char*, const char*, const char*, char*, size_t) override
    {
        return false;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int) override {}
    void ShowError(const char*, const char*) override {}
};
