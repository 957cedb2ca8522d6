/*
 * Keeps the list of remailers and turns one entry's command templates into the header lines and
 * body prefix of a mail. Records read from disk become entries of a shared list; a change copies
 * that list under g_changeLock, edits the copy and publishes it, so readers go on with the
 * snapshot they hold. Publishing changes memory alone, so a change lasts only once SaveRemailers
 * has run, as RemailerChooser arranges. RemailerMessage needs its remailer and values first, then
 * Build, then WriteMailHead, which appends what Build left in the members.
 */
#include "compose/Remailer.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "compose/EmailAccount.h"
#include "compose/NamedRecordList.h"
#include "compose/RecordFile.h"
#include "core/ActiveFile.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/SecretStore.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "storage/Message.h"

namespace {

constexpr int kActiveFileId = 13;         // the open-file record of the remailer file
constexpr int kActiveOpeningFile = 2;     // its operation kind
// The TioPut calls in WriteTio get a write position but not the room left, so this bound is what
// keeps them inside the buffer. The text fields alone take up to 80 + 400 + 14 * 100 = 1,880
// bytes; recheck the sum when a field is added or enlarged.
constexpr size_t kRecordCapacity = 4096;  // every field at its largest, the password protected

// Lock order as for the accounts: g_changeLock, then g_snapshotGuard (a leaf).
std::mutex g_changeLock;
std::mutex g_snapshotGuard;
std::shared_ptr<const RemailerList> g_current = std::make_shared<const RemailerList>();  // g_snapshotGuard
// Starts at 1 because an id of 0 marks a remailer that is not listed.
std::atomic<uint32_t> g_nextId{1};

// The guard covers just the copying of the pointer. The returned reference keeps that list alive,
// so callers walk it without a lock even while a newer one is published.
std::shared_ptr<const RemailerList> Snapshot()
{
    std::lock_guard<std::mutex> hold(g_snapshotGuard);
    return g_current;
}

// A caller that derives the new list from the current one must hold g_changeLock from its Snapshot
// call to this one; otherwise two changes could start from the same list and the later would undo
// the earlier.
void Publish(RemailerList list)
{
    auto next = std::make_shared<const RemailerList>(std::move(list));
    std::lock_guard<std::mutex> hold(g_snapshotGuard);
    g_current = std::move(next);
}

std::shared_ptr<const Remailer> Listed(const Remailer& remailer, uint32_t id)
{
    return ListedCopy(remailer, id, g_nextId);
}

std::string DataFilePath(const char* name) { return cfg.dataFolder.Get() + "/" + name; }

// Header values come from messages and settings: a CR, LF or NUL in one would
// start a line of its own.
std::string Blanked(std::string text)
{
    // The loop goes by the string's length, so a NUL inside the text is reached too. One character
    // replaces one, which leaves the length as it was.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return text;
}

// The size counts a terminating NUL as the record fields do: with kRecipientSize 100, at most 99
// characters stay. Null gives an empty string. The size must be at least 1, since size - 1 would
// wrap around at 0.
std::string Bounded(const char* text, size_t size)
{
    std::string value = text != nullptr ? text : "";
    if (value.size() > size - 1)
        value.resize(size - 1);
    return value;
}

void Copy(char* field, const char* text, int size) { CopyString(field, text, size); }

}  // namespace

// ---- The record ------------------------------------------------------------------

Remailer::Remailer()
{
    // The leading "##" is a marker that AddCommand strips to choose the block; the templates
    // without one become mail header lines. Fields not set here stay empty or 0 from their
    // declarations.
    Copy(accountCommand, "X-Anon-Account: {account}", kTextSize);
    Copy(passwordCommand, "X-Anon-Password: {password}", kTextSize);
    Copy(subjectCommand, "##Subject: {subject}", kTextSize);
    Copy(referencesCommand, "##References: {references}", kTextSize);
    Copy(destinationCommand, "Request-Remailing-To: {recipient}", kTextSize);
    Copy(newsgroupsCommand, "Anon-Post-To: {newsgroup}", kTextSize);
    Copy(noArchiveCommand, "X-No-Archive: Yes", kTextSize);
}

int Remailer::ReadTio(const unsigned char* record, int length, bool* olderPassword)
{
    // The check comes before the first assignment, so a rejected record leaves the object as it
    // was.
    if (record == nullptr || length <= 0 || TioValidate(record, kHighestTag, length, length) != kTioValid)
        return 0;
    TioGetStringN(record, 10, name, sizeof name);
    TioGetInt(record, 11, &type);
    TioGetStringN(record, 12, infoAddress, sizeof infoAddress);
    TioGetStringN(record, 13, webPage, sizeof webPage);
    TioGetInt(record, 14, &emailEnabled);
    TioGetStringN(record, 15, emailAddress, sizeof emailAddress);
    TioGetInt(record, 26, &sendAccount);
    TioGetStringN(record, 27, account, sizeof account);
    TioGetInt(record, 16, &sendPassword);
    GetRecordPassword(record, 17, password, sizeof password, olderPassword);
    TioGetStringN(record, 28, accountCommand, sizeof accountCommand);
    TioGetStringN(record, 18, passwordCommand, sizeof passwordCommand);
    TioGetStringN(record, 31, subjectCommand, sizeof subjectCommand);
    TioGetStringN(record, 19, destinationCommand, sizeof destinationCommand);
    TioGetStringN(record, 29, newsgroupsCommand, sizeof newsgroupsCommand);
    TioGetStringN(record, 30, noArchiveCommand, sizeof noArchiveCommand);
    TioGetStringN(record, 20, miscCommand1, sizeof miscCommand1);
    TioGetStringN(record, 21, miscCommand2, sizeof miscCommand2);
    TioGetInt(record, 22, &usenetEnabled);
    TioGetInt(record, 23, &suppressArchiving);
    TioGetInt(record, 24, &newsgroupByAddress);
    TioGetStringN(record, 25, usenetAddress, sizeof usenetAddress);
    // Tests for the tag itself, not for an empty text: a references command that was stored empty
    // on purpose must not be replaced by a derived one.
    if (TioFind(record, 32) != nullptr) {
        TioGetStringN(record, 32, referencesCommand, sizeof referencesCommand);
    } else {
        // Files of older versions have no references command: it follows the
        // marker of the subject command.
        const char first = subjectCommand[0];
        // The plain form serves when no case below matches. With "##Subject: {subject}" the first
        // character is '#', so the result is "##References: {references}" and AddCommand puts both
        // lines into the same block. An empty subject command lets a newsgroups command starting
        // with X decide instead.
        const char* command = "References: {references}";
        if (first == '#')
            command = "##References: {references}";
        else if (first == ':')
            command = "::References: {references}";
        else if (first == 'X' || first == 'x')
            command = "X-References: {references}";
        else if (first == '\0' && (newsgroupsCommand[0] == 'X' || newsgroupsCommand[0] == 'x'))
            command = "X-References: {references}";
        Copy(referencesCommand, command, sizeof referencesCommand);
    }
    return 1;
}

std::vector<unsigned char> Remailer::WriteTio() const
{
    std::vector<unsigned char> record(kRecordCapacity);
    unsigned char* p = record.data();
    p = TioPutString(p, 10, name);
    p = TioPutInt(p, 11, type);
    p = TioPutString(p, 12, infoAddress);
    p = TioPutString(p, 13, webPage);
    p = TioPutInt(p, 14, emailEnabled);
    p = TioPutString(p, 15, emailAddress);
    p = TioPutInt(p, 26, sendAccount);
    p = TioPutString(p, 27, account);
    p = TioPutInt(p, 16, sendPassword);
    p = PutRecordPassword(p, 17, password);
    p = TioPutString(p, 28, accountCommand);
    p = TioPutString(p, 18, passwordCommand);
    p = TioPutString(p, 31, subjectCommand);
    p = TioPutString(p, 32, referencesCommand);
    p = TioPutString(p, 19, destinationCommand);
    p = TioPutString(p, 29, newsgroupsCommand);
    p = TioPutString(p, 30, noArchiveCommand);
    p = TioPutString(p, 20, miscCommand1);
    p = TioPutString(p, 21, miscCommand2);
    p = TioPutInt(p, 22, usenetEnabled);
    p = TioPutInt(p, 23, suppressArchiving);
    p = TioPutInt(p, 24, newsgroupByAddress);
    p = TioPutString(p, 25, usenetAddress);
    p = TioPutEnd(p);
    // Cuts the buffer down to the bytes written, end mark included, because SaveRemailers takes
    // the record length from the vector's size.
    record.resize(static_cast<size_t>(p - record.data()));
    return record;
}

// ---- The list --------------------------------------------------------------------

std::shared_ptr<const RemailerList> GetRemailers() { return Snapshot(); }

std::shared_ptr<const Remailer> GetCurrentRemailer()
{
    const std::string current = cfg.privacyText.Get();
    if (current.empty())
        return nullptr;
    const auto list = Snapshot();
    // The search runs to the end of the list, so among entries of the same name the last one is
    // returned, whereas FindRemailer stops at the first.
    std::shared_ptr<const Remailer> found;
    for (const auto& remailer : *list)
        if (CompareNoCase(remailer->name, current.c_str()) == 0)
            found = remailer;
    return found;
}

void LoadRemailers()
{
    bool olderPassword = false;
    bool fromDataFolder = false;
    {
        // Held over the whole read, so that an insert or removal cannot fall between the emptying
        // and the final Publish and be lost.
        std::lock_guard<std::mutex> hold(g_changeLock);
        // Emptied first: when neither file opens, the early return leaves an empty list instead of
        // the previous one.
        Publish(RemailerList());
        std::string path = DataFilePath("Remailer.dat");
        ActiveFileBegin(path.c_str(), "Remailder.dat remailer file", kActiveFileId, kActiveOpeningFile, 0, 0);
        RecordFileReader reader(kRemailerFileFormat);
        fromDataFolder = reader.Open(path.c_str());
        char programFile[kPathSize];
        // The program folder's file is tried only after the data folder's failed to open.
        // fromDataFolder stays false then, so reading the default list does not cause a save at
        // the end.
        if (!fromDataFolder && (!ProgramFilePath("Remailer.ini", programFile) || !reader.Open(programFile))) {
            // The open-file record begun above has to be closed on this early way out as well.
            ActiveFileEnd(kActiveFileId, 0);
            return;
        }
        RemailerList list;
        const RecordRead result = reader.ReadRecords([&](const std::vector<unsigned char>& record) {
            // A record that fails validation keeps the defaults and is still listed.
            Remailer remailer;
            // One olderPassword flag serves all records of the file, so a single unprotected
            // password is enough to have the whole file rewritten.
            remailer.ReadTio(record.data(), static_cast<int>(record.size()), &olderPassword);
            InsertSorted(&list, Listed(remailer, 0));
            // The list has its own copy by now, so the password in this local one is cleared.
            // explicit_bzero is used because a compiler may drop an ordinary memset on an object
            // about to go out of scope.
            explicit_bzero(remailer.password, sizeof remailer.password);
        });
        if (result == RecordRead::kDamaged)
            LogEvent(g_EventLog.load(), kEventError, "%s", reader.GetDamage().c_str());
        Publish(std::move(list));
        ActiveFileEnd(kActiveFileId, 0);
    }
    // An older file keeps its password unprotected: it is stored protected at once.
    if (olderPassword && fromDataFolder)
        SaveRemailers();
}

bool SaveRemailers()
{
    // Works from one snapshot without taking g_changeLock, so the file shows a single consistent
    // list; a change published during the writing waits for the next save.
    const auto list = Snapshot();
    return SaveRecordFile(kRemailerFileFormat, DataFilePath("Remailer.dat"), [&](RecordFileWriter& writer) {
        for (const auto& remailer : *list) {
            std::vector<unsigned char> record = remailer->WriteTio();
            writer.Add(record.data(), static_cast<int>(record.size()));
            // The buffer contains the password field, so it is zeroed before its memory is
            // released.
            explicit_bzero(record.data(), record.size());
        }
    });
}

void FreeRemailers()
{
    std::lock_guard<std::mutex> hold(g_changeLock);
    // Drops just the shared reference: a thread still holding a snapshot or a single remailer
    // keeps it valid until it lets go.
    Publish(RemailerList());
}

std::shared_ptr<const Remailer> InsertRemailer(const Remailer& remailer)
{
    std::lock_guard<std::mutex> hold(g_changeLock);
    // Copies the vector of pointers, not the remailers, so the entries are shared between the old
    // and the new list. That works because listed remailers are const.
    RemailerList list = *Snapshot();
    auto listed = Listed(remailer, 0);
    InsertSorted(&list, listed);
    Publish(std::move(list));
    return listed;
}

std::shared_ptr<const Remailer> ReplaceRemailer(const Remailer& edited)
{
    std::lock_guard<std::mutex> hold(g_changeLock);
    RemailerList list = *Snapshot();
    // Matching goes by id, so the edited copy may carry a new name, but it must still have the id
    // that BeginEdit copied from the list.
    auto copy = ReplaceListed(&list, edited, g_nextId);
    Publish(std::move(list));
    return copy;
}

void RemoveRemailer(const char* name)
{
    if (name == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_changeLock);
    RemailerList list = *Snapshot();
    // Takes out the first match only; further entries of the same name stay. An unknown name
    // returns below without publishing a new list.
    const auto found =
        std::find_if(list.begin(), list.end(), [name](const auto& r) { return CompareNoCase(r->name, name) == 0; });
    if (found == list.end())
        return;
    list.erase(found);
    Publish(std::move(list));
}

std::shared_ptr<const Remailer> FindRemailer(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const auto list = Snapshot();
    for (const auto& remailer : *list)
        if (CompareNoCase(remailer->name, name) == 0)
            return remailer;
    return nullptr;
}

// ---- The mail to a remailer -----------------------------------------------------------

bool RemailerMessage::SetRemailer(const char* name)
{
    // An unknown name also drops the remailer selected before, so a later Build returns false
    // instead of using the old one.
    m_remailer = FindRemailer(name);
    return m_remailer != nullptr;
}

void RemailerMessage::SetRecipient(const char* recipient) { m_recipient = Bounded(recipient, kRecipientSize); }
void RemailerMessage::SetNewsgroup(const char* newsgroup) { m_newsgroup = Bounded(newsgroup, kNewsgroupSize); }
void RemailerMessage::SetSubject(const char* subject) { m_subject = Bounded(subject, kSubjectSize); }
void RemailerMessage::SetReferences(const char* references) { m_references = Bounded(references, kReferencesSize); }

// Copies text with its placeholders replaced. A word in braces that is no
// placeholder is copied as it is; a "{" without a closing "}" ends the
// expansion with the rest copied. The result is at most 1,023 characters, and
// a CR, LF or NUL from any value becomes a blank.
std::string RemailerMessage::Expand(const char* text) const
{
    // Inserted values go straight to the output and are not scanned again: a subject that contains
    // "{password}" is sent as those very characters. m_remailer must be set, which Build checks
    // before the first call.
    std::string out;
    const char* p = text;
    while (*p != '\0') {
        if (*p != '{') {
            out += *p++;
            continue;
        }
        // The word runs to the first "}", whatever lies between: "{a{email}" is one unknown word
        // and is copied unchanged, with no recipient put in.
        const char* close = std::strchr(p, '}');
        if (close == nullptr) {
            out += p;
            break;
        }
        const std::string word(p, static_cast<size_t>(close - p + 1));
        const auto is = [&word](const char* name) { return strcasecmp(word.c_str(), name) == 0; };
        if (is("{account}")) {
            out += m_remailer->account;
        } else if (is("{password}")) {
            out += m_remailer->password;
        } else if (is("{subject}")) {
            out += m_subject;
        } else if (is("{recipient}") || is("{email}") || is("{e-mail}")) {
            out += m_recipient;
        } else if (is("{references}")) {
            out += m_references;
        } else if (is("{newsgroup}")) {
            out += m_newsgroup;
        } else if (is("{yymmdd}")) {
            int year = 0;
            int month = 0;
            int day = 0;
            SecondsToDate(GetLocalNow(), &year, &month, &day);
            char date[16];
            // For the year 2024, month 3 and day 2 this gives "240302".
            std::snprintf(date, sizeof date, "%02d%02d%02d", year % 100, month, day);
            out += date;
        } else {
            out += word;
        }
        p = close + 1;
    }
    if (out.size() > kExpandedSize - 1)
        out.resize(kExpandedSize - 1);
    // Blanking after the expansion covers the template's own text and the inserted values in one
    // pass, so the result can be used as one line.
    return Blanked(std::move(out));
}

// A command goes to the block its marker names (":" the "::" block, "#" the
// "##" block, "+" the "++" block, none the header block) without the marker
// and the blanks after it. A line that would overflow its block is left out
// whole rather than cut.
void RemailerMessage::AddCommand(const char* command, bool secret)
{
    const char* p = command;
    while (*p == ' ' || *p == '\t')
        ++p;
    // An empty or blank template adds no line, which is how a remailer does without a command.
    if (*p == '\0')
        return;
    std::string* block = &m_header;
    const char marker = *p;
    if (marker == ':' || marker == '#' || marker == '+') {
        block = marker == ':' ? &m_colonBlock : (marker == '#' ? &m_hashBlock : &m_plusBlock);
        // Takes off the whole run of markers, so ":" and "::" mean the same. For "##Subject:
        // {subject}" what remains is "Subject: {subject}", bound for m_hashBlock.
        while (*p == marker)
            ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            return;
    }
    // The block was chosen from the template before this expansion, so a value that begins with
    // '#' or ':' cannot move the line to another block.
    const std::string line = Expand(p);
    // The 2 stands for CR LF. A block of 900 characters still takes a line of 97, since 900 + 97 +
    // 2 = 999, but not one of 98.
    if (block->size() + line.size() + 2 > kBlockSize - 1)
        return;
    *block += line;
    *block += "\r\n";
    // Set only once the line is really in its block, and without marker or line end, so it equals
    // the text that the mail will contain.
    if (secret)
        m_secretLine = line;
}

bool RemailerMessage::Build()
{
    // Results are cleared before the remailer is checked, so a failed Build leaves nothing of an
    // earlier one, and a repeated Build does not add its lines twice. The values set by the caller
    // stay.
    m_to.clear();
    m_header.clear();
    m_colonBlock.clear();
    m_hashBlock.clear();
    m_plusBlock.clear();
    m_bodyPrefix.clear();
    m_secretLine.clear();
    if (m_remailer == nullptr)
        return false;
    const Remailer& r = *m_remailer;
    // A newsgroup alone decides for a posting; the recipient is then used only where a template
    // names it.
    const bool news = !m_newsgroup.empty();
    if (r.sendAccount != 0)
        AddCommand(r.accountCommand);
    if (r.sendPassword != 0)
        AddCommand(r.passwordCommand, true);
    // The address is a template too, so a usenetAddress can contain {newsgroup}. That is how the
    // group reaches the remailer when newsgroupByAddress is set and the newsgroups command is
    // skipped below.
    m_to = Expand(news ? r.usenetAddress : r.emailAddress);
    if (m_to.size() > kToSize - 1)
        m_to.resize(kToSize - 1);
    if (news) {
        if (r.newsgroupByAddress == 0)
            AddCommand(r.newsgroupsCommand);
    } else {
        AddCommand(r.destinationCommand);
    }
    AddCommand(r.subjectCommand);
    // Without this test a message that answers nothing would carry a references line with no
    // value.
    if (!m_references.empty())
        AddCommand(r.referencesCommand);
    if (news && r.suppressArchiving != 0)
        AddCommand(r.noArchiveCommand);
    AddCommand(r.miscCommand1);
    AddCommand(r.miscCommand2);

    // A block goes in whole or not at all, as half a block would lose its closing empty line. Two
    // full blocks do not fit: each takes 4 + 999 + 2 = 1,005 characters, and 2,010 exceeds the
    // limit of 1,999.
    const auto append = [this](const std::string& text) {
        if (m_bodyPrefix.size() + text.size() <= kBodyPrefixSize - 1)
            m_bodyPrefix += text;
    };
    // An empty block is skipped together with its marker line. The extra CR LF after the commands
    // makes the empty line that separates the block from what follows.
    if (!m_colonBlock.empty())
        append("::\r\n" + m_colonBlock + "\r\n");
    if (!m_hashBlock.empty())
        append("##\r\n" + m_hashBlock + "\r\n");
    if (!m_plusBlock.empty())
        append(m_plusBlock + "\r\n");
    return true;
}

void RemailerMessage::WriteMailHead(Message* mail, const EmailAccount& account, const char* mimeLines) const
{
    // Account texts and the subject are blanked here because they did not pass through Expand;
    // m_to did, in Build, which must have run before.
    std::string head = "From: \"" + Blanked(account.senderName) + "\" <" + Blanked(account.address) + ">\r\n";
    if (account.replyTo[0] != '\0')
        head += "Reply-to: " + Blanked(account.replyTo) + "\r\n";
    head += "To: <" + m_to + ">\r\n";
    head += "Subject: " + Blanked(m_subject) + "\r\n";
    char date[64];
    FormatDate(date, "%u", GetUtcNow());
    // The label is fixed text, so the time given to FormatDate has to be UTC.
    head += std::string("Date: ") + date + " GMT\r\n";
    // Appended unchanged: the lines must bring their own CR LF, the last one included, or the next
    // header would run on in the same line.
    if (mimeLines != nullptr)
        head += mimeLines;
    mail->AppendString(head.c_str());
    mail->AddXMailer();
    // Each line in m_header already ends in CR LF, so the one added here is the empty line that
    // ends the mail's headers. The remailer commands in the prefix thus belong to the body.
    const std::string rest = m_header + "\r\n" + m_bodyPrefix;
    mail->AppendString(rest.c_str());
}

// ---- The privacy page's list --------------------------------------------------------------

void RemailerChooser::Refill(const char* selectName)
{
    // Names and ids are filled in the same pass over one snapshot, so an index means the same
    // entry in both. The first matching name is selected, and -1 remains when there is none.
    const auto list = Snapshot();
    m_names.clear();
    m_ids.clear();
    m_selection = -1;
    for (const auto& remailer : *list) {
        if (m_selection < 0 && selectName != nullptr && CompareNoCase(remailer->name, selectName) == 0)
            m_selection = static_cast<int>(m_names.size());
        m_names.emplace_back(remailer->name);
        m_ids.push_back(remailer->id);
    }
}

// Writes the configuration out at once, while Choose only marks it as changed.
void RemailerChooser::SaveCurrentName(const char* name)
{
    cfg.privacyText.Set(name);
    cfg.MarkChanged();
    cfg.SaveConfig();
}

void RemailerChooser::Open()
{
    // No built-in default remailer: an empty name selects the first entry.
    const std::string current = cfg.privacyText.Get();
    Refill(current.c_str());
    // Falling back to the first entry affects the display alone. The configured name stays as it
    // is, so GetCurrentRemailer can still return null until an entry is chosen.
    if (m_selection < 0 && !m_names.empty())
        m_selection = 0;
}

void RemailerChooser::Choose(int index)
{
    if (index < 0 || index >= static_cast<int>(m_names.size()))
        return;
    m_selection = index;
    cfg.privacyText.Set(m_names[static_cast<size_t>(index)].c_str());
    cfg.MarkChanged();
}

bool RemailerChooser::Add(const Remailer& added)
{
    if (added.name[0] == '\0')
        return false;
    const auto listed = InsertRemailer(added);
    SaveRemailers();
    // Uses the listed copy's name, so the configuration and the selection made by Refill refer to
    // the text that is in the list.
    SaveCurrentName(listed->name);
    Refill(listed->name);
    return true;
}

bool RemailerChooser::BeginEdit(Remailer* copy) const
{
    if (m_selection < 0 || m_selection >= static_cast<int>(m_names.size()))
        return false;
    const auto list = Snapshot();
    for (const auto& remailer : *list) {
        // Looks for the id and not the row, because the list may have changed since the last
        // Refill; an entry removed meanwhile gives false.
        if (remailer->id == m_ids[static_cast<size_t>(m_selection)]) {
            *copy = *remailer;
            return true;
        }
    }
    return false;
}

bool RemailerChooser::CommitEdit(const Remailer& edited)
{
    if (edited.name[0] == '\0')
        return false;
    const auto listed = ReplaceRemailer(edited);
    // The edited entry becomes the current remailer, so after a rename the configuration does not
    // go on naming an entry that is gone.
    SaveCurrentName(listed->name);
    SaveRemailers();
    Refill(listed->name);
    return true;
}

std::string RemailerChooser::RemoveQuestion() const
{
    if (m_selection < 0 || m_selection >= static_cast<int>(m_names.size()))
        return {};
    char text[160];
    // A name has at most 79 characters, so the text needs 7 + 79 + 1 = 87 bytes of the 160.
    std::snprintf(text, sizeof text, kRemoveRemailerFormat, m_names[static_cast<size_t>(m_selection)].c_str());
    return text;
}

void RemailerChooser::Remove()
{
    if (m_selection < 0 || m_selection >= static_cast<int>(m_names.size()))
        return;
    const uint32_t id = m_ids[static_cast<size_t>(m_selection)];
    // Must be fetched before the entry is erased; afterwards the configured name would no longer
    // lead to it and the comparison below could not tell that the current remailer was removed.
    const auto current = GetCurrentRemailer();
    {
        std::lock_guard<std::mutex> hold(g_changeLock);
        RemailerList list = *Snapshot();
        // Erases by id instead of calling RemoveRemailer, so that another entry with the same name
        // is not taken in its place.
        list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& r) { return r->id == id; }), list.end());
        Publish(std::move(list));
    }
    SaveRemailers();
    const auto list = Snapshot();
    std::string select;
    // If the current remailer was removed, the first remaining entry takes over, or an empty name
    // when the list is empty. Otherwise the configured name is left alone and just selected again.
    if (current != nullptr && current->id == id) {
        select = list->empty() ? std::string() : std::string(list->front()->name);
        SaveCurrentName(select.c_str());
    } else {
        select = cfg.privacyText.Get();
    }
    Refill(select.c_str());
    if (m_selection < 0 && !m_names.empty())
        m_selection = 0;
}
