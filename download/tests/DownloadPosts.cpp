/*
 * Prepares the articles the download tests fetch: it makes files of seeded random bytes, adds par2
 * recovery files, splits them into articles with uuenview and posts these to two news servers.
 * MakePosts runs this once for a set of peers. Build returns a manifest of names and part counts,
 * which is kept as the ready marker, and Describe makes the file list from it. Build and the
 * queries both use MissingOnInn, so what was posted and what tests expect agree. A mutex orders
 * threads and a lock file orders processes. Steps report failure as text, with an empty string for
 * success.
 */
#include "download/tests/DownloadPosts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "core/Digest.h"

namespace dl_posts {

namespace {

constexpr const char* kFrom = "Vantle Tests <tests@vantle.invalid>";
// Fixed seeds give the same bytes in every build, and two different ones keep the files distinct.
constexpr unsigned kDataSeed = 16;
constexpr unsigned kUuSeed = 17;
// Must stay small enough for a single uuencoded article, because Build refuses more than one.
constexpr size_t kUuBytes = 30000;

std::string ScriptFolder() { return std::string(VANTLE_SOURCE_DIR) + "/tools/testpeers"; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Tail(const std::string& path)
{
    std::string text = ReadText(path);
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// Runs a shell command with its output in log; empty, or why it failed.
std::string Shell(const std::string& command, const std::string& log)
{
    // The parentheses make the redirection cover the whole of a command joined with &&, and >>
    // keeps the output of earlier steps in the same log. The log's path stands in single quotes,
    // so it must not contain one.
    const std::string line = "(" + command + ") >>'" + log + "' 2>&1";
    // This is the wait status, not the exit code: on Linux a command that exits with 1 is reported
    // as 256.
    int status = std::system(line.c_str());
    if (status == 0)
        return {};
    return "\"" + command + "\" ended with " + std::to_string(status) + ": " + Tail(log);
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // Each 32-bit number gives one byte, its lowest.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& suffix)
{
    // A name has to be longer than the suffix. The result is sorted because readdir promises no
    // order, and Capture relies on it for the posting order. A folder that cannot be opened gives
    // an empty list.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string MessageId(const std::string& name, int part)
{
    // The id follows from name and part alone, so Build and Describe arrive at the same ids
    // without storing them. Part 7 is written as 007.
    char number[16];
    std::snprintf(number, sizeof number, "%03d", part);
    return "<dl-" + name + "-" + number + "@vantle.test>";
}

// Called both when posting and when describing, so it must return the same articles each time. The
// lines with leading dots matter because NNTP ends an article with a lone dot and doubles a dot
// that starts a line.
std::vector<TextArticle> TextArticles()
{
    // The letters run from a to z and start again at position 26, so a piece lost or moved inside
    // the line shows up in a comparison.
    std::string longLine(kLongLineLength, ' ');
    for (size_t i = 0; i < longLine.size(); ++i)
        longLine[i] = static_cast<char>('a' + i % 26);
    return {
        {"Lines that begin with dots", "<dl-text-dots@vantle.test>", {"Dots follow.", ".", "..", "..x", ".x", "end"}},
        {"A line of 10000 characters", "<dl-text-long@vantle.test>", {"A long line follows.", longLine, "end"}},
    };
}

bool MissingOnInn(const PostedFile& file, int part)
{
    // Only the data file has gaps; its recovery files and the single-part file are complete on
    // both servers.
    if (file.name != kDataFile)
        return false;
    return std::find(std::begin(kPartsMissingOnInn), std::end(kPartsMissingOnInn), part) !=
           std::end(kPartsMissingOnInn);
}

// The description of the posts from the part counts the manifest lists
// ("name TAB parts" a line).
std::unique_ptr<Posts> Describe(const std::string& folder, const std::string& manifest, std::string* failure)
{
    auto posts = std::make_unique<Posts>();
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        PostedFile file;
        file.name = line.substr(0, tab);
        // Text that is not a number becomes 0 here and is refused below.
        int parts = std::atoi(line.c_str() + tab + 1);
        // The name alone decides the encoding and the group, so this has to match the options and
        // groups Build passes to Capture.
        file.yenc = file.name != kUuFile;
        file.group = file.yenc ? kBinGroup : kSingleGroup;
        file.path = folder + "/files/" + file.name;
        // Hashed from the original on disk and not taken from the manifest. An empty result means
        // the file could not be read, and the whole description fails.
        file.sha1 = FileSha1(file.path);
        if (file.sha1.empty() || parts <= 0) {
            *failure = "the posts' description names " + file.path + " with " + std::to_string(parts) + " parts";
            return nullptr;
        }
        for (int part = 1; part <= parts; ++part)
            file.messageIds.push_back(MessageId(file.name, part));
        posts->files.push_back(std::move(file));
    }
    posts->texts = TextArticles();
    return posts;
}

// Posts one file with uuenview through the capture script into its own
// folder; the captured articles in posting order, or empty with *failure.
std::vector<std::string> Capture(const std::string& work, const std::string& name, const std::string& options,
                                 const std::string& group, std::string* failure)
{
    // uuenview is told to use the script as its inews, so each article it would post lands as a
    // numbered file in this folder.
    const std::string into = work + "/capture/" + name;
    const std::string script = work + "/capture/inews.sh";
    mkdir((work + "/capture").c_str(), 0755);
    mkdir(into.c_str(), 0755);
    // The script keeps its counter in the file "next": the first article becomes 00000.art, the
    // second 00001.art. The leading zeros make the order by name the posting order.
    WriteFile(script, "#!/bin/sh\n"
                      "# Stands in for inews: keeps each article in CAPTURE_INTO, numbered in posting order.\n"
                      "n=$(cat \"$CAPTURE_INTO/next\" 2>/dev/null || echo 0)\n"
                      "echo $((n + 1)) >\"$CAPTURE_INTO/next\"\n"
                      "cat >\"$CAPTURE_INTO/$(printf %05d \"$n\").art\"\n");
    // A newly written file has no execute permission, and uuenview has to run this one.
    chmod(script.c_str(), 0755);
    *failure = Shell("cd '" + work + "/files' && CAPTURE_INTO='" + into + "' INEWS='" + script + "' uuenview " +
                         options + " -p " + group + " -f '" + kFrom + "' -s 'Download test' " + name,
                     work + "/uuenview.log");
    if (!failure->empty())
        return {};
    std::vector<std::string> articles;
    for (const std::string& article : FilesIn(into, ".art"))
        articles.push_back(into + "/" + article);
    // uuenview can end with success and still have handed over nothing, so an empty folder counts
    // as a failure too.
    if (articles.empty())
        *failure = "uuenview posted no article for " + name;
    return articles;
}

// Checks that a captured article's Subject carries its part number.
bool SubjectNumbers(const std::string& article, int part, int parts)
{
    std::string text = ReadText(article);
    size_t subject = text.find("Subject: ");
    // When there is no Subject this search starts at npos and finds nothing as well, so one check
    // below covers both cases.
    size_t end = text.find('\n', subject);
    if (subject == std::string::npos || end == std::string::npos)
        return false;
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "(%03d/%03d)", part, parts);
    // Part 7 of 20 must show (007/020). A file that fits in one article needs no number.
    return parts == 1 || text.substr(subject, end - subject).find(numbers) != std::string::npos;
}

std::string Build(const PeerSetInfo& set, const std::string& folder, std::string* manifest)
{
    const std::string work = folder + "/work";
    const std::string files = work + "/files";
    const std::string log = work + "/make.log";
    // Starts from nothing, so what a failed run left behind cannot mix with the new articles.
    Shell("rm -rf '" + work + "' '" + folder + "/files'", "/dev/null");
    if (mkdir(work.c_str(), 0755) != 0 || mkdir(files.c_str(), 0755) != 0)
        return "cannot make " + files;

    for (const char* group : {kBinGroup, kSingleGroup, kBigGroup}) {
        for (const std::string& conf : {set.innConf, set.innAuthConf}) {
            // An existing group (a run that failed half-way) is kept.
            TestPeers::Ctlinnd(conf, {"newgroup", group, "y", "vantle"});
        }
    }

    if (!WriteFile(files + "/" + kDataFile, RandomBytes(kDataBytes, kDataSeed)) ||
        !WriteFile(files + "/" + kUuFile, RandomBytes(kUuBytes, kUuSeed)))
        return "cannot write the originals in " + files;
    // 100 blocks: with par2's default of 2,000 the recovery data of 5 MB costs
    // over a minute of CPU, too slow for a busy test machine.
    std::string failure = Shell("cd '" + files + "' && par2 create -q -b100 -r10 data.par2 " + kDataFile, log);
    if (!failure.empty())
        return failure;

    // The data file comes first, then its recovery files sorted by name.
    std::vector<std::string> names = {kDataFile};
    for (const std::string& name : FilesIn(files, ".par2"))
        names.push_back(name);
    // listA is what the Inn server receives and listB what InnAuth receives.
    std::string listA;
    std::string listB;
    for (const std::string& name : names) {
        std::vector<std::string> articles = Capture(work, name, "-y -1000", kBinGroup, &failure);
        if (!failure.empty())
            return failure;
        // The part numbers missing on Inn refer to this split, so another count would move the
        // gaps.
        if (name == kDataFile && articles.size() != static_cast<size_t>(kDataParts))
            return "uuenview made " + std::to_string(articles.size()) + " parts of data.bin, not " +
                   std::to_string(kDataParts);
        // Only the name is filled in, which is all that MissingOnInn reads.
        PostedFile file;
        file.name = name;
        for (size_t i = 0; i < articles.size(); ++i) {
            const int part = static_cast<int>(i) + 1;
            // Message ids are given out by position, so each article must really be the part its
            // position says; otherwise tests would fetch the wrong data under a right-looking id.
            if (!SubjectNumbers(articles[i], part, static_cast<int>(articles.size())))
                return articles[i] + " is not part " + std::to_string(part) + " of " + name;
            // One line for each article: its path, a tab and its message id.
            const std::string entry = articles[i] + "\t" + MessageId(name, part) + "\n";
            listB += entry;
            // This is where the gaps arise: a missing part is simply not listed for Inn, while
            // InnAuth gets all of them.
            if (!MissingOnInn(file, part))
                listA += entry;
        }
        *manifest += name + "\t" + std::to_string(articles.size()) + "\n";
    }
    std::vector<std::string> uu = Capture(work, kUuFile, "-u", kSingleGroup, &failure);
    if (!failure.empty())
        return failure;
    if (uu.size() != 1)
        return "uuenview -u made " + std::to_string(uu.size()) + " articles of uu.bin, not one";
    listA += uu[0] + "\t" + MessageId(kUuFile, 1) + "\n";
    listB += uu[0] + "\t" + MessageId(kUuFile, 1) + "\n";
    *manifest += std::string(kUuFile) + "\t1\n";

    int n = 0;
    for (const TextArticle& text : TextArticles()) {
        // The empty line ends the headers. The message id is not among them; it travels in the
        // list beside the path.
        std::string article =
            "From: " + std::string(kFrom) + "\nNewsgroups: " + kSingleGroup + "\nSubject: " + text.subject + "\n\n";
        for (const std::string& line : text.body)
            article += line + "\n";
        const std::string path = work + "/text" + std::to_string(++n) + ".art";
        if (!WriteFile(path, article))
            return "cannot write " + path;
        listA += path + "\t" + text.messageId + "\n";
        listB += path + "\t" + text.messageId + "\n";
    }
    if (!WriteFile(work + "/inn.list", listA) || !WriteFile(work + "/innauth.list", listB))
        return "cannot write the lists of articles";

    // Both servers at once: the files, then the 5,000 small articles.
    const std::string post = "perl '" + ScriptFolder() + "/nntp-post.pl'";
    const std::string a = std::to_string(set.innPort);
    const std::string b = std::to_string(set.innAuthPort);
    // Starts with a blank so that it can follow the port directly. The server without a logon gets
    // two empty arguments in the same places.
    const std::string user = std::string(" ") + TestPeers::kNewsUser + " " + TestPeers::kNewsPassword;
    // The first server's posts run in the background with their process id in pa, the second
    // server's in the foreground. pb saves the second result before wait replaces it, and wait
    // returns the first one, so the command succeeds only if both did. Each server gets its files
    // before its small articles.
    failure = Shell("(" + post + " --files " + a + " '' '' '" + work + "/inn.list' && " + post + " " + a + " '' '' " +
                        kBigGroup + " " + std::to_string(kBigGroupArticles) + " >'" + work + "/big-inn.log') & " +
                        "pa=$!; " + post + " --files " + b + user + " '" + work + "/innauth.list' && " + post + " " +
                        b + user + " " + kBigGroup + " " + std::to_string(kBigGroupArticles) + " >'" + work +
                        "/big-innauth.log'; pb=$?; wait $pa && [ $pb = 0 ]",
                    log);
    if (!failure.empty())
        return failure;
    // The originals stay; the captured articles are not needed any more.
    if (rename(files.c_str(), (folder + "/files").c_str()) != 0)
        return "cannot move " + files;
    return {};
}

// Guards g_posts. Entries are added but never replaced or removed, so the pointers MakePosts hands
// out stay valid until the program ends.
std::mutex g_lock;
std::map<std::string, std::unique_ptr<Posts>> g_posts;

}  // namespace

PeerSetInfo PeerSetInfo::Shared()
{
    PeerSetInfo set;
    set.folder = TestPeers::Folder();
    set.innPort = TestPeers::Port(TestPeer::Inn);
    set.innAuthPort = TestPeers::Port(TestPeer::InnAuth);
    set.innConf = TestPeers::InnConf(TestPeer::Inn);
    set.innAuthConf = TestPeers::InnConf(TestPeer::InnAuth);
    return set;
}

PeerSetInfo PeerSetInfo::FromState(const std::string& state)
{
    // A key that is absent reads as an empty string and its port as 0, so a missing peers.env
    // gives a set without ports instead of an error here.
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadText(state + "/peers.env"));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so a value may contain others.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    PeerSetInfo set;
    set.folder = values["ROOT"];
    set.innPort = static_cast<uint16_t>(std::atoi(values["INN_PORT"].c_str()));
    set.innAuthPort = static_cast<uint16_t>(std::atoi(values["INNAUTH_PORT"].c_str()));
    set.innConf = values["INN_CONF"];
    set.innAuthConf = values["INNAUTH_CONF"];
    return set;
}

OwnPeerSet::~OwnPeerSet()
{
    if (m_state.empty())
        return;
    // The servers are stopped before their folder is deleted under them. An empty m_state means
    // Start never made a folder, and there is nothing to undo.
    Shell("'" + ScriptFolder() + "/testpeers.sh' stop '" + m_state + "'", "/dev/null");
    Shell("rm -rf '" + m_state + "'", "/dev/null");
}

bool OwnPeerSet::Start(std::string* failure)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the string must be
    // writable and afterwards holds the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-ownpeers-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *failure = "cannot make a folder for a set of test peers";
        return false;
    }
    // Set before the script runs, so the destructor also stops and deletes a set that started only
    // in part.
    m_state = pattern;
    // The script's result is not looked at: whether the set runs is judged from the peers.env it
    // leaves.
    Shell("'" + ScriptFolder() + "/testpeers.sh' start '" + m_state + "'", m_state + "/start.log");
    m_info = PeerSetInfo::FromState(m_state);
    if (!m_info.Running()) {
        *failure = "the own set of test peers did not start: " + ReadText(m_state + "/peers.env");
        return false;
    }
    return true;
}

bool OwnPeerSet::Script(const std::string& command, TestPeer peer)
{
    if (m_state.empty())
        return false;
    // Every peer other than InnAuth is treated as Inn.
    const char* name = peer == TestPeer::InnAuth ? "INNAUTH" : "INN";
    return Shell("'" + ScriptFolder() + "/testpeers.sh' " + command + " '" + m_state + "' " + name,
                 m_state + "/start.log")
        .empty();
}

bool OwnPeerSet::Down(TestPeer peer) { return Script("down", peer); }

bool OwnPeerSet::Restart(TestPeer peer) { return Script("restart", peer); }

const PostedFile& Posts::File(const std::string& name) const
{
    for (const PostedFile& file : files) {
        if (file.name == name)
            return file;
    }
    ADD_FAILURE() << "no posted file " << name;
    // The caller gets a usable reference even after the recorded failure: a file without message
    // ids, for which PartsOn returns no parts.
    static const PostedFile none;
    return none;
}

bool Posts::IsOn(TestPeer peer, const PostedFile& file, int part) const
{
    // Parts count from 1 to the number of message ids; anything else is on no server. Peers other
    // than the two news servers have no parts either.
    if (part < 1 || part > static_cast<int>(file.messageIds.size()))
        return false;
    return peer == TestPeer::InnAuth || (peer == TestPeer::Inn && !MissingOnInn(file, part));
}

std::vector<int> Posts::PartsOn(TestPeer peer, const PostedFile& file) const
{
    std::vector<int> parts;
    for (int part = 1; part <= static_cast<int>(file.messageIds.size()); ++part) {
        if (IsOn(peer, file, part))
            parts.push_back(part);
    }
    return parts;
}

int Posts::CountIn(TestPeer peer, const std::string& group) const
{
    // The number that was posted by Build, the same on both servers. Articles added later with
    // PostSmallArticles are not counted.
    if (group == kBigGroup)
        return kBigGroupArticles;
    int count = 0;
    for (const PostedFile& file : files) {
        if (file.group == group)
            count += static_cast<int>(PartsOn(peer, file).size());
    }
    // The text articles belong to no PostedFile and are added here: the one part of the uuencoded
    // file and two texts make 3.
    if (group == kSingleGroup)
        count += static_cast<int>(texts.size());
    return count;
}

const Posts* MakePosts(const PeerSetInfo& set, std::string* failure)
{
    if (!set.Running() || set.folder.empty()) {
        *failure = "the set of test peers has no running news servers";
        return nullptr;
    }
    // Held through the whole build, so a second thread with the same set waits and then finds the
    // finished entry. A failure is not remembered, and the next call tries again.
    std::lock_guard<std::mutex> hold(g_lock);
    auto known = g_posts.find(set.folder);
    if (known != g_posts.end())
        return known->second.get();

    const std::string folder = set.folder + "/dl-posts";
    mkdir(folder.c_str(), 0755);
    // Another test process on the same set may be making them now.
    const std::string lockPath = set.folder + "/dl-posts.lock";
    // The descriptor closes on exec, so the programs Shell starts do not inherit it and cannot
    // keep the lock alive.
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *failure = "cannot lock " + lockPath;
        if (lock >= 0)
            close(lock);
        return nullptr;
    }
    const std::string marker = folder + "/ready";
    std::string manifest;
    std::string error;
    // The marker is both the sign that the posts exist and their manifest, so a later process
    // skips the build and reads the part counts from it.
    if (access(marker.c_str(), F_OK) == 0) {
        manifest = ReadText(marker);
    } else {
        error = Build(set, folder, &manifest);
        // Written under another name and then renamed, so the marker is either absent or complete.
        // A process that dies in between leaves no marker, and the next one builds again.
        if (error.empty() && !WriteFile(marker + ".new", manifest))
            error = "cannot write " + marker;
        if (error.empty() && rename((marker + ".new").c_str(), marker.c_str()) != 0)
            error = "cannot write " + marker;
    }
    // Closing releases the lock, which must not happen before the marker is in place, or a waiting
    // process would start a second build.
    close(lock);
    if (!error.empty()) {
        *failure = "making the download posts failed: " + error;
        return nullptr;
    }
    std::unique_ptr<Posts> posts = Describe(folder, manifest, failure);
    if (!posts)
        return nullptr;
    // Taken before the move, which leaves posts empty; the object itself stays where it is.
    const Posts* made = posts.get();
    g_posts[set.folder] = std::move(posts);
    return made;
}

std::string PostSmallArticles(const PeerSetInfo& set, TestPeer peer, const std::string& group, int count)
{
    const bool logon = peer == TestPeer::InnAuth;
    char log[] = "/tmp/vantle-post-XXXXXX";
    int fd = mkstemp(log);
    if (fd < 0)
        return "cannot make a log file";
    // mkstemp is needed only for a name nobody else has; Shell opens the file itself.
    close(fd);
    std::string failure =
        Shell("perl '" + ScriptFolder() + "/nntp-post.pl' " + std::to_string(set.Port(peer)) + " " +
                  (logon ? std::string(TestPeers::kNewsUser) + " " + TestPeers::kNewsPassword : std::string("'' ''")) +
                  " '" + group + "' " + std::to_string(count),
              log);
    // The failure text already quotes the end of the log, so the file can go in either case.
    unlink(log);
    return failure;
}

std::string FileSha1(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    SHA1Context context;
    SHA1Reset(&context);
    std::vector<char> buffer(1 << 16);
    // The last read is usually short and fails, but gcount still tells how many bytes came. A file
    // of 70,000 bytes gives 65,536, then 4,464, then 0, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        SHA1Input(&context, buffer.data(), static_cast<size_t>(in.gcount()));
    uint8_t digest[Sha1DigestSize];
    if (SHA1Result(&context, digest) != 0)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        // The high half comes first, so the byte 0xA3 becomes "a3".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

}  // namespace dl_posts
