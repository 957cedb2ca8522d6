#pragma once
// A test double of the opener for window tests: installed for its lifetime
// (the opener installed before comes back after it), it answers boxes as the
// program does (through the box script) and records what would have been
// handed to the desktop instead of starting anything. The checks of the
// opener itself (refused programs, .nzb files, protected copies, text files)
// run as in the program, so a test sees exactly the files that would open.
//
//   RecordingOpener opener;
//   ... click a link or an attachment ...
//   EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{path});
#include <string>
#include <vector>

#include "ui/base/DesktopOpener.h"

class RecordingOpener : public DesktopOpener
{
public:
    enum class Kind
    {
        File,        // LaunchFile: a local file opened by its kind
        Address,     // LaunchAddress: a web address
        TextEditor,  // LaunchTextEditor: a text file in the editor
    };
    struct Launch
    {
        Kind kind;
        std::string target;  // the absolute path or the address
        std::string folder;  // the working folder (empty for an address)
    };

    RecordingOpener() : m_previous(InstalledOpener()) { InstallOpener(this); }
    ~RecordingOpener() override { InstallOpener(m_previous); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The answers the desktop gives: a file opens (kOpenDone), an address
    // opens, the text editor does not start (the file then opens by its kind).
    int fileResult = kOpenDone;
    bool addressResult = true;
    bool textEditorResult = false;

    int LaunchFile(const char* path, const char* folder) override
    {
        m_launches.push_back({Kind::File, path ? path : "", folder ? folder : ""});
        return fileResult;
    }
    bool LaunchAddress(const char* address) override
    {
        m_launches.push_back({Kind::Address, address ? address : "", ""});
        return addressResult;
    }
    bool LaunchTextEditor(const char* path, const char* folder) override
    {
        m_launches.push_back({Kind::TextEditor, path ? path : "", folder ? folder : ""});
        return textEditorResult;
    }

    const std::vector<Launch>& Launches() const { return m_launches; }
    // The targets of one kind, in order.
    std::vector<std::string> Targets(Kind kind) const
    {
        std::vector<std::string> targets;
        for (const Launch& launch : m_launches)
            if (launch.kind == kind)
                targets.push_back(launch.target);
        return targets;
    }
    std::vector<std::string> OpenedFiles() const { return Targets(Kind::File); }
    std::vector<std::string> OpenedAddresses() const { return Targets(Kind::Address); }
    void Clear() { m_launches.clear(); }

private:
    Opener* m_previous;
    std::vector<Launch> m_launches;
};
