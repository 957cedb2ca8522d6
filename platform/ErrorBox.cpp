/*
 * Sends error text to the installed handler, held in one atomic pointer, or to stderr while that
 * pointer is null.
 */
#include "platform/ErrorBox.h"

#include <atomic>
#include <cstdio>

namespace {

class StderrErrorBox final : public ErrorBoxHandler
{
public:
    void ShowError(const char* title, const char* text) override
    {
        // Passing null for %s is undefined, so a missing title or text is printed as empty.
        std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
        std::fflush(stderr);
    }
};

StderrErrorBox g_stderrBox;
std::atomic<ErrorBoxHandler*> g_handler{nullptr};

}  // namespace

void InstallErrorBoxHandler(ErrorBoxHandler* handler) { g_handler.store(handler, std::memory_order_release); }

ErrorBoxHandler* GetErrorBoxHandler()
{
    ErrorBoxHandler* handler = g_handler.load(std::memory_order_acquire);
    return handler ? handler : &g_stderrBox;
}

void ShowErrorBox(const char* title, const char* text) { GetErrorBoxHandler()->ShowError(title, text); }
