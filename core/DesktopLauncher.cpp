/*
 * Opens files and addresses with the desktop's own programs and starts its default text editor.
 * Files and addresses go to xdg-open, whose outcome DesktopOpenResult turns into the kOpen codes.
 * For the editor, xdg-mime names a desktop entry, the entry is looked up in the applications
 * folders, and its Exec line is split into an argument list for LaunchProgram. The entry's name is
 * kept under a lock until ForgetTextEditor clears it; the entry file itself is read again at each
 * start.
 */
#include "core/DesktopLauncher.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/EventLog.h"

namespace {

// xdg-open's documented exit codes.
constexpr int kXdgFileMissing = 2;
constexpr int kXdgToolMissing = 3;
constexpr int kXdgActionFailed = 4;

// The text editor's desktop entry, asked for once per run.
std::mutex g_editorLock;
// Kept apart from the name because an empty name is also an answer: after a failed query it stops
// xdg-mime from being run again at each call. Both variables are guarded by g_editorLock.
bool g_editorKnown = false;
std::string g_editorEntry;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin]))
        ++begin;
    while (end > begin && Blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool FileReadable(const std::string& path)
{
    std::ifstream in(path);
    return in.good();
}

// The applications folders in the order the desktop reads them.
std::vector<std::string> ApplicationFolders()
{
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The user's own folder comes first, so an entry there wins over a system one of the same
    // name. A relative XDG_DATA_HOME is ignored and HOME is used instead.
    if (dataHome && dataHome[0] == '/')
        folders.push_back(std::string(dataHome) + "/applications/");
    else if (home && home[0])
        folders.push_back(std::string(home) + "/.local/share/applications/");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share/:/usr/share/";
    size_t start = 0;
    // Each round takes the text up to the next colon or the end. After the last piece start
    // becomes size + 1, which ends the loop. The default list gives /usr/local/share/applications/
    // and then /usr/share/applications/.
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && dir[0] == '/')
            folders.push_back(dir + (dir.back() == '/' ? "" : "/") + "applications/");
        start = colon + 1;
    }
    return folders;
}

// The values of the "[Desktop Entry]" group's keys Exec and Terminal.
void ReadDesktopEntry(const std::string& path, std::string* exec, bool* terminal)
{
    std::ifstream in(path);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Other groups, such as those for extra actions, can have an Exec key of their own, so
            // keys count only while this group is open.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        // The first Exec that is not empty is kept, which requires the caller to pass in an empty
        // string; for Terminal the last line counts.
        if (key == "Exec" && exec->empty())
            *exec = value;
        else if (key == "Terminal")
            *terminal = value == "true";
    }
}

// The escapes of a desktop-entry string value: \s, \n, \t, \r and \\.
std::string UnescapeValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // This is the first of two unescaping layers; DesktopExecCommand undoes the quoting
        // afterwards. Inside quotes the file's \\$ becomes \$ here and $ there. A backslash at the
        // very end is kept, and so is one before an unknown character.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += next;
        }
    }
    return out;
}

}  // namespace

int DesktopOpenResult(const LaunchResult& launch)
{
    switch (launch.outcome) {
    // Still running when the wait ended counts as opened, since the program started and has
    // reported no error.
    case LaunchOutcome::Running: return kOpenDone;
    case LaunchOutcome::NotStarted: return kOpenNoAssociation;
    case LaunchOutcome::Signalled: return kOpenFailed;
    case LaunchOutcome::Exited: break;
    }
    switch (launch.exitCode) {
    case 0: return kOpenDone;
    case kXdgFileMissing: return kOpenFileNotFound;
    // Both codes are reported like a launcher that did not start, so callers see one result for
    // "nothing here can open this".
    case kXdgToolMissing:
    case kXdgActionFailed: return kOpenNoAssociation;
    default: return kOpenFailed;
    }
}

int LaunchWithXdgOpen(const char* target, const char* folder)
{
    // A word beginning with '-' would be taken for an option.
    if (target == nullptr || target[0] == '\0' || target[0] == '-')
        return kOpenFailed;
    const LaunchResult launch = LaunchProgram({"xdg-open", target}, folder ? folder : "");
    if (launch.outcome == LaunchOutcome::NotStarted)
        LogEvent(g_EventLog.load(), kEventError, "Unable to start xdg-open: %s", std::strerror(launch.error));
    return DesktopOpenResult(launch);
}

std::string DefaultTextEditorEntry()
{
    // Held during the query as well, so threads asking at the same time wait for one xdg-mime run
    // and share its answer.
    std::lock_guard<std::mutex> hold(g_editorLock);
    if (!g_editorKnown) {
        const LaunchResult query =
            LaunchProgram({"xdg-mime", "query", "default", "text/plain"}, "", kLaunchWaitMilliseconds, true, 4096);
        std::string entry;
        if (query.outcome == LaunchOutcome::Exited && query.exitCode == 0) {
            // Takes the first line; without a line break find returns npos and substr takes the
            // whole output. The length test below also turns away a bare ".desktop", which is
            // exactly eight characters.
            entry = Trim(query.output.substr(0, query.output.find('\n')));
            // Only a plain entry name: a folder in it could point anywhere.
            if (entry.find('/') != std::string::npos || entry.size() <= 8 ||
                entry.compare(entry.size() - 8, 8, ".desktop") != 0)
                entry.clear();
        }
        g_editorEntry = entry;
        g_editorKnown = true;
    }
    return g_editorEntry;
}

std::string FindDesktopEntry(const std::string& entry)
{
    if (entry.empty() || entry.find('/') != std::string::npos)
        return {};
    // "vendor-app.desktop" may live as "vendor/app.desktop".
    std::vector<std::string> names{entry};
    std::string nested = entry;
    // Replaces the dashes one by one from the left and keeps each stage: "a-b-c.desktop" also
    // tries "a/b-c.desktop" and "a/b/c.desktop".
    for (size_t dash = nested.find('-'); dash != std::string::npos; dash = nested.find('-', dash + 1)) {
        nested[dash] = '/';
        names.push_back(nested);
    }
    // Folders are the outer loop, so an earlier folder wins under any spelling of the name before
    // a later one is tried.
    for (const std::string& folder : ApplicationFolders())
        for (const std::string& name : names)
            if (FileReadable(folder + name))
                return folder + name;
    return {};
}

// Splits an Exec value into words and puts the file in place of its field codes. With the file
// /tmp/a.txt, the value "my editor" --new %U, quotes included, gives three words: my editor, --new
// and /tmp/a.txt. On false argv may already hold some words, so it must be used only after true.
bool DesktopExecCommand(const std::string& exec, const std::string& file, std::vector<std::string>* argv)
{
    argv->clear();
    const std::string value = UnescapeValue(exec);
    bool namedFile = false;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    // A word made only of dropped field codes is dropped with them.
    bool onlyDropped = true;
    // Distinguishes two kinds of empty word: a lone %i leaves nothing behind, while a quoted ""
    // clears onlyDropped and stays as an empty argument.
    auto endWord = [&] {
        if (inWord && !(word.empty() && onlyDropped))
            argv->push_back(word);
        word.clear();
        inWord = false;
        onlyDropped = true;
    };
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Inside quotes blanks do not end the word and '%' is copied as it stands; a backslash is
        // removed only before a quote, backquote, dollar sign or another backslash.
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < value.size() && std::strchr("\"`$\\", value[i + 1])) {
                word += value[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            endWord();
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
            onlyDropped = false;
            continue;
        }
        if (c == '%' && i + 1 < value.size()) {
            const char code = value[++i];
            if (code == '%') {
                word += '%';
                onlyDropped = false;
            } else if (std::strchr("fFuU", code)) {
                word += file;
                namedFile = true;
                onlyDropped = false;
            }
            continue;
        }
        word += c;
        onlyDropped = false;
    }
    if (quoted)
        return false;
    endWord();
    if (argv->empty())
        return false;
    // A command without a file code would start the editor empty, so the file goes last: "edit %i"
    // becomes edit and the file.
    if (!namedFile)
        argv->push_back(file);
    return true;
}

bool TextEditorCommand(const char* file, std::vector<std::string>* argv)
{
    const std::string path = FindDesktopEntry(DefaultTextEditorEntry());
    if (path.empty())
        return false;
    std::string exec;
    bool terminal = false;
    ReadDesktopEntry(path, &exec, &terminal);
    // An editor that needs a terminal would run where nobody sees it.
    if (terminal || exec.empty())
        return false;
    return DesktopExecCommand(exec, file, argv);
}

bool StartTextEditor(const char* file, const char* folder)
{
    // An absolute path means the same file whatever folder the editor starts in, and its leading
    // '/' keeps it from being read as an option.
    if (file == nullptr || file[0] != '/')
        return false;
    std::vector<std::string> argv;
    if (!TextEditorCommand(file, &argv))
        return false;
    const LaunchResult launch = LaunchProgram(argv, folder ? folder : "");
    // An exit code of 0 within the wait also counts as success, which covers an editor that passes
    // the file to a window already open and ends at once.
    return launch.outcome == LaunchOutcome::Running ||
           (launch.outcome == LaunchOutcome::Exited && launch.exitCode == 0);
}

// Makes the next DefaultTextEditorEntry call ask xdg-mime again, for instance after the default
// editor has changed.
void ForgetTextEditor()
{
    std::lock_guard<std::mutex> hold(g_editorLock);
    g_editorKnown = false;
    g_editorEntry.clear();
}

int LaunchingOpener::LaunchFile(const char* path, const char* folder)
{
    // Files must be given by absolute path, so the folder passed along cannot change which one is
    // opened. LaunchAddress has no such check and relies on the tests in LaunchWithXdgOpen.
    if (path == nullptr || path[0] != '/')
        return kOpenFailed;
    return LaunchWithXdgOpen(path, folder);
}

bool LaunchingOpener::LaunchAddress(const char* address) { return LaunchWithXdgOpen(address, "") == kOpenDone; }

bool LaunchingOpener::LaunchTextEditor(const char* path, const char* folder) { return StartTextEditor(path, folder); }
