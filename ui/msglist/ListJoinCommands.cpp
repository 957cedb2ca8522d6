// The list's join commands: the selected rows examined, their split-file
// sections collected and ordered, or their RAR set collected, and handed to
// the list's joins (ListJoins.cpp) with a window that shows their boxes and
// progress.
#include "ui/msglist/ListJoinCommands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/SubjectMatch.h"
#include "core/WindowServices.h"
#include "interest/igclass.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/CCatProg.h"
#include "ui/decoding/CCbnMiss.h"
#include "ui/decoding/CManSort.h"
#include "ui/decoding/CPARstatus.h"
#include "ui/decoding/CRARprog.h"
#include "ui/decoding/CRarMiss.h"
#include "ui/msglist/CRowListView.h"
#include "ui/msglist/ListCombineCommands.h"

namespace {

// All three ids start OnCombineDecompress; which join runs depends on the names of the selected
// files, not on the id chosen.
constexpr int kCmdCombineSplit = 3881;
constexpr int kCmdDecompressRar = 3882;
constexpr int kCmdCombineAny = 3206;
// The most sections or volumes one join takes.
constexpr int kMaxSections = 1500;
constexpr const char* kConcatTitle = "Error concatenating files";
// Bits tested in Md::flags. A row counts as downloaded when kHeaderOnly is clear; a RAR or PAR row
// counts as good when kHasFiles is set and both kHeaderOnly and kUnusable are clear.
constexpr uint32_t kHeaderOnly = 0x2;
constexpr uint32_t kHasFiles = 0x2000;
constexpr uint32_t kUnusable = 0x40000;

using JoinWindow = ListCore::JoinWindow;

// The join's boxes through the program's message box, its missing-parts
// list in CCbnMiss and its progress in CCatProg, CRARprog or CPARstatus
// (whose setters any thread may call).
class ViewJoinWindow : public JoinWindow
{
public:
    explicit ViewJoinWindow(CRowListView& view) : m_view(view) {}
    ~ViewJoinWindow() override { EndProgress(); }

    bool Box(const char* text, const char* title, BoxKind kind, bool askOk) override
    {
        const MessageBoxIcon icon = kind == BoxKind::Error     ? MessageBoxIcon::Error
                                    : kind == BoxKind::Warning ? MessageBoxIcon::Warning
                                                               : MessageBoxIcon::Information;
        return ShowMessageBox(text, title, icon, askOk ? MessageBoxButtons::OkCancel : MessageBoxButtons::Ok) ==
               MessageBoxResult::Ok;
    }
    bool AskMissingParts(int mode, const char* heading, Md* const* entries, int highest) override
    {
        CCbnMiss dialog(mode, heading, entries, highest, &m_view);
        return RunModalDialog(&dialog, 2) == 1;
    }
    void BeginProgress(Progress kind, int range, const char* text) override
    {
        // At most one progress window exists at a time: the last one is deleted before the next is
        // made, so a join can change from one kind to another.
        EndProgress();
        if (kind == Progress::Concat) {
            auto* dialog = new CCatProg(&m_view);
            dialog->SetFileCount(range);
            m_cat = dialog;
            m_dialog = dialog;
        } else if (kind == Progress::Rar) {
            auto* dialog = new CRARprog(&m_view);
            dialog->SetRange(range);
            dialog->SetStatusText(text);
            m_rar = dialog;
            m_dialog = dialog;
        } else {
            // Neither typed pointer is set for this kind, so SetProgress and SetProgressText do
            // nothing while it shows.
            m_dialog = new CPARstatus(&m_view);
        }
        m_dialog->show();
    }
    void SetProgress(int position) override
    {
        if (m_cat != nullptr)
            m_cat->SetPosition(position);
        else if (m_rar != nullptr)
            m_rar->SetProgress(position);
    }
    void SetProgressText(const char* text) override
    {
        if (m_rar != nullptr)
            m_rar->SetStatusText(text);
    }
    void EndProgress() override
    {
        // May run twice or with no window open, as deleting null does nothing. The typed pointers
        // must be cleared too, or a later SetProgress would reach a deleted window.
        delete m_dialog;
        m_dialog = nullptr;
        m_cat = nullptr;
        m_rar = nullptr;
    }

private:
    CRowListView& m_view;
    QDialog* m_dialog = nullptr;
    CCatProg* m_cat = nullptr;
    CRARprog* m_rar = nullptr;
};

std::string RowSubject(const Md* md)
{
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    return subject;
}

std::string RowSender(const Md* md)
{
    char sender[kMdSubjectSize];
    md->GetFrom(sender, sizeof sender);
    return sender;
}

// The file named in a row's subject; empty when none.
std::string SubjectFile(const Md* md)
{
    char name[kFileNameSize] = {};
    int part = 0;
    int total = 0;
    if (!SubjectFileName(RowSubject(md).c_str(), name, &part, &total))
        return "";
    return name;
}

// A null row counts as not downloaded, so callers that treat empty slots differently test for null
// first.
bool Downloaded(const Md* md) { return md != nullptr && (md->flags & kHeaderOnly) == 0; }

std::vector<int> SelectedRows(const CRowListView& view, const CRowList& rows)
{
    (void)view;
    std::vector<int> selected;
    for (int row = rows.NextSelectedItem(-1); row >= 0; row = rows.NextSelectedItem(row))
        selected.push_back(row);
    return selected;
}

// The stored first file name of a record, else the file named in its subject.
std::string RecordFileName(CRowListView& view, const Md* md)
{
    MsgBase* base = view.Core().GetCurrentBase();
    char name[kPathSize] = {};
    // The name stored with the record wins, cut to its last path part; the subject serves when
    // there is no open base or the lookup fails.
    if (base != nullptr && base->GetFirstFileName(md->record, name, sizeof name, true))
        return FileNameFromPath(name);
    return SubjectFile(md);
}

// A RAR or PAR name's base: without its file-set extension and a trailing ".rar".
std::string SetBaseName(const std::string& name)
{
    char ext[64];
    FileSetExtension(name.c_str(), ext, sizeof ext, false);
    std::string base = name;
    // The extra 1 takes off the dot. A name no longer than its extension is left whole, which
    // keeps the subtraction from going below zero.
    if (ext[0] != '\0' && base.size() > std::strlen(ext))
        base.resize(base.size() - std::strlen(ext) - 1);
    // With "r05" as its extension, "show.rar.r05" first becomes "show.rar" and here "show". A name
    // that is just ".rar" stays as it is.
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".rar") == 0)
        base.resize(base.size() - 4);
    return base;
}

}  // namespace

bool HandleJoinCommand(CRowListView& view, int id, int code, intptr_t param)
{
    if (HandleCombineCommand(view, id, code, param))
        return true;
    if (id != kCmdCombineSplit && id != kCmdDecompressRar && id != kCmdCombineAny)
        return false;
    view.OnCombineDecompress();
    return true;
}

// Lets the user order the sections in CManSort. After an accepted dialog, sections holds the
// chosen rows in the chosen order, without empty slots; after a refusal it is unchanged. False
// means there is nothing to join, by refusal or because no entry came back.
bool CRowListView::OrderSections(std::vector<Md*>* sections, bool* deleteAfter)
{
    // Each entry carries its index in sections as its tag, so it can be traced back after the
    // dialog has reordered the entries. Of {A, null, C} the dialog gets A with tag 0 and C with
    // tag 2; with C put first, the result is {C, A}.
    std::vector<ManSortEntry> entries;
    for (size_t i = 0; i < sections->size(); ++i)
        if ((*sections)[i] != nullptr)
            entries.push_back({(*sections)[i], static_cast<intptr_t>(i)});
    *deleteAfter = false;
    CManSort dialog(std::move(entries), this);
    if (RunModalDialog(&dialog, 2) != 1)
        return false;
    std::vector<Md*> chosen;
    for (const ManSortEntry& entry : dialog.Entries())
        chosen.push_back((*sections)[static_cast<size_t>(entry.tag)]);
    *deleteAfter = dialog.DeleteOriginals();
    *sections = chosen;
    return !chosen.empty();
}

// Picks the join by the file names in the selected subjects. Names with a numeric extension win
// over transport stream sections; RAR is tried when neither is found, starting from the first
// selected row.
void CRowListView::OnCombineDecompress()
{
    ListCore& core = Core();
    if (core.GetCurrentGroup() == nullptr)
        return;
    core.BeginLongOperation();
    const std::vector<int> selected = SelectedRows(*this, Rows());
    int highest = -1;
    bool ts = false;
    std::string name;
    for (int row : selected) {
        const Md* md = core.GetRowMd(row);
        if (md == nullptr)
            continue;
        const std::string file = SubjectFile(md);
        if (file.empty())
            continue;
        const int number = NumericExtensionValue(file.c_str());
        if (number >= 0) {
            // The row with the highest number gives the joined file its name, and on a tie the
            // earlier row stays. With values 2, 7 and 3, the second row's name is kept.
            if (number > highest) {
                highest = number;
                name = file;
            }
        } else if (TsSectionNumber(file.c_str()) >= 0) {
            ts = true;
        }
    }
    core.EndLongOperation();
    if (selected.empty())
        return;
    if (ts && highest < 0) {
        OnCombineTsFiles();
        return;
    }
    if (highest >= 0) {
        char cut[kFileNameSize];
        std::snprintf(cut, sizeof cut, "%s", name.c_str());
        CutNumericExtension(cut);
        // One selected row stands for its whole set, which is then looked up in the list by name
        // and sender; several rows are taken as the set just as selected.
        if (selected.size() == 1)
            ConcatenateSplitFile(cut, RowSender(core.GetRowMd(selected.front())).c_str());
        else
            ConcatenateSelected(cut, static_cast<int>(selected.size()));
        return;
    }
    CombineRAR(selected.front());
}

// Joins the numbered sections of name found among the listed rows of one sender. Rows land in
// slotRows under their section number, so a null slot is a gap. The user is asked about gaps and
// about sections not yet downloaded, then orders what remains. Downloaded PAR files of the same
// name go along as file paths.
void CRowListView::ConcatenateSplitFile(const char* name, const char* sender)
{
    ListCore& core = Core();
    std::vector<Md*> slotRows;
    std::vector<std::string> parNames;
    int highest = -1;
    const size_t nameLength = std::strlen(name);
    for (int row = 0; row < core.GetRowCount(); ++row) {
        Md* md = core.GetRowMd(row);
        if (md == nullptr || RowSender(md) != sender)
            continue;
        const std::string file = SubjectFile(md);
        if (file.empty())
            continue;
        char ext[64];
        FileSetExtension(file.c_str(), ext, sizeof ext, false);
        if (IsParFileName(ext, false)) {
            // Removes extension and dot: with "par2" as the extension, "movie.avi.par2" gives
            // "movie.avi". The min keeps the subtraction from going below zero.
            const std::string stem = file.substr(0, file.size() - std::min(file.size(), std::strlen(ext) + 1));
            if (strcasecmp(stem.c_str(), name) == 0 && Downloaded(md)) {
                char stored[kPathSize];
                char first[kPathSize];
                MsgBase* base = core.GetCurrentBase();
                if (base != nullptr && base->GetFirstFileName(md->record, first, sizeof first, true) &&
                    core.GetCurrentGroup()->GetStoredFilePath(md->record, first, stored, true))
                    parNames.push_back(stored);
            }
            continue;
        }
        // Accepts name, a dot and at least one more character, ignoring case in the name: for
        // "movie.avi" the dot must stand at index 9. The length test comes first so that this
        // index exists and the digits are not empty.
        if (file.size() <= nameLength + 1 || strncasecmp(file.c_str(), name, nameLength) != 0 ||
            file[nameLength] != '.')
            continue;
        const char* digits = file.c_str() + nameLength + 1;
        if (std::strspn(digits, "0123456789") != std::strlen(digits))
            continue;
        const long n = std::strtol(digits, nullptr, 10);
        // Such a section gets no slot, but highest is set to the limit, so the whole join is
        // refused after the scan. More than six digits are refused whatever their value, as with
        // "0000001".
        if (n >= kMaxSections || std::strlen(digits) > 6) {
            highest = kMaxSections;
            continue;
        }
        // Section 5 makes six slots, 0 to 5, with null in those not yet seen. The reference below
        // must be taken after this, since a resize can move the elements.
        if (static_cast<int>(slotRows.size()) <= n)
            slotRows.resize(static_cast<size_t>(n) + 1, nullptr);
        Md*& slot = slotRows[static_cast<size_t>(n)];
        // When a section is listed twice, a downloaded row replaces the one before it, while a row
        // that is not downloaded can do no more than fill an empty slot.
        if (slot == nullptr || Downloaded(md))
            slot = md;
        highest = std::max(highest, static_cast<int>(n));
    }
    if (highest >= kMaxSections) {
        char text[120];
        std::snprintf(text, sizeof text, "Sorry, Vantle can only concatenate up to %d files", kMaxSections);
        ShowMessageBox(text, kConcatTitle, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    if (highest < 0)
        return;
    // A ".000" much smaller than the next section is a description, not data.
    if (slotRows[0] != nullptr) {
        for (size_t i = 1; i < slotRows.size(); ++i)
            if (slotRows[i] != nullptr) {
                // The comparison is with the first section present after slot 0. At estimates of
                // 1000 and 8000, 1000 is below 2000 and slot 0 is emptied; the gap check below
                // starts at 1 and so does not report it.
                if (core.EstimateSize(slotRows[0]) < core.EstimateSize(slotRows[i]) / 4)
                    slotRows[0] = nullptr;
                break;
            }
    }
    ViewJoinWindow ui(*this);
    bool missing = false;
    for (size_t i = 1; i < slotRows.size() && !missing; ++i)
        missing = slotRows[i] == nullptr;
    if (missing && !ui.AskMissingParts(0, "The following file parts are missing: ", slotRows.data(),
                                       static_cast<int>(slotRows.size()) - 1))
        return;
    bool notDownloaded = false;
    for (Md* md : slotRows)
        notDownloaded = notDownloaded || (md != nullptr && !Downloaded(md));
    if (notDownloaded) {
        if (!ui.AskMissingParts(1, "The following file parts have not been downloaded: ", slotRows.data(),
                                static_cast<int>(slotRows.size()) - 1))
            return;
        // Once the user agrees to go on, sections without a body become empty slots, which
        // OrderSections leaves out.
        for (Md*& md : slotRows)
            if (md != nullptr && !Downloaded(md))
                md = nullptr;
    }
    bool deleteAfter = false;
    if (!OrderSections(&slotRows, &deleteAfter))
        return;
    // slotRows now holds no nulls and follows the user's order, so an index in it is no longer a
    // section number.
    core.ConcatFiles(ui, name, static_cast<int>(slotRows.size()), slotRows.data(), parNames.data(),
                     static_cast<int>(parNames.size()), deleteAfter, missing);
}

// Joins just the selected rows, without looking for gaps, sections not downloaded or PAR files;
// the order set in CManSort decides.
void CRowListView::ConcatenateSelected(const char* name, int count)
{
    if (count > kMaxSections) {
        char text[120];
        std::snprintf(text, sizeof text, "Sorry, Vantle can only concatenate up to %d files", kMaxSections);
        ShowMessageBox(text, kConcatTitle, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    ListCore& core = Core();
    std::vector<Md*> sections;
    for (int row : SelectedRows(*this, Rows()))
        if (Md* md = core.GetRowMd(row); md != nullptr)
            sections.push_back(md);
    bool deleteAfter = false;
    if (!OrderSections(&sections, &deleteAfter))
        return;
    ViewJoinWindow ui(*this);
    core.ConcatFiles(ui, name, static_cast<int>(sections.size()), sections.data(), nullptr, 0, deleteAfter, false);
}

// Extracts the RAR set that startRow belongs to. The scan sorts rows of the same sender, base name
// and matching subject into volumes and pars by their number. Gaps are then weighed against the
// PAR volumes to choose between listing what is not there and extracting.
void CRowListView::CombineRAR(int startRow)
{
    ListCore& core = Core();
    Md* start = core.GetRowMd(startRow);
    if (start == nullptr)
        return;
    const std::string startName = RecordFileName(*this, start);
    const std::string baseName = SetBaseName(startName);
    char startExt[64];
    FileSetExtension(startName.c_str(), startExt, sizeof startExt, false);
    const bool partNaming = IsRarPartName(startExt);
    const std::string sender = RowSender(start);
    const std::string startSubject = RowSubject(start);

    std::vector<Md*> volumes;
    std::vector<Md*> pars;
    int highest = -1;
    // True when now should replace old in a slot. A good row beats one that is not, whatever the
    // sizes; otherwise the larger estimate wins, and on a tie the later row.
    auto better = [&](const Md* old, const Md* now) {
        const bool oldGood = (old->flags & kHasFiles) != 0 && (old->flags & (kHeaderOnly | kUnusable)) == 0;
        const bool nowGood = (now->flags & kHasFiles) != 0 && (now->flags & (kHeaderOnly | kUnusable)) == 0;
        if (oldGood != nowGood)
            return nowGood;
        return core.EstimateSize(now) >= core.EstimateSize(old);
    };
    for (int row = 0; row < core.GetRowCount(); ++row) {
        Md* md = core.GetRowMd(row);
        if (md == nullptr || (md->flags & kHasFiles) == 0 || RowSender(md) != sender)
            continue;
        const std::string file = RecordFileName(*this, md);
        char ext[64];
        FileSetExtension(file.c_str(), ext, sizeof ext, false);
        const bool rar = IsRarExtension(ext);
        const bool par = !rar && IsParFileName(ext, false);
        if ((!rar && !par) || strcasecmp(SetBaseName(file).c_str(), baseName.c_str()) != 0)
            continue;
        int d1 = 0;
        int d2 = 0;
        // The start row belongs to its set without a subject test; another row must match its
        // subject even when sender and base name agree.
        if (md != start && MatchSubjectFileNames(startSubject.c_str(), RowSubject(md).c_str(), &d1, &d2, false) == 0)
            continue;
        if (rar) {
            const int n = RarVolumeNumber(ext);
            if (n < 0)
                continue;
            if (n >= kMaxSections) {
                highest = std::max(highest, n);
                continue;
            }
            if (static_cast<int>(volumes.size()) <= n)
                volumes.resize(static_cast<size_t>(n) + 1, nullptr);
            Md*& slot = volumes[static_cast<size_t>(n)];
            if (slot == nullptr || better(slot, md))
                slot = md;
            highest = std::max(highest, n);
        } else {
            // PAR numbers are clamped, not refused: -1 goes to slot 0 and 2000 to slot 1499, where
            // rows sharing a slot compete through better.
            const int n = std::max(0, std::min(FileSetMemberNumber(file.c_str()), kMaxSections - 1));
            if (static_cast<int>(pars.size()) <= n)
                pars.resize(static_cast<size_t>(n) + 1, nullptr);
            Md*& slot = pars[static_cast<size_t>(n)];
            if (slot == nullptr || better(slot, md))
                slot = md;
        }
    }
    if (highest >= kMaxSections) {
        char text[120];
        std::snprintf(text, sizeof text, "Sorry, Vantle can only concatenate up to %d files", kMaxSections);
        ShowMessageBox(text, kConcatTitle, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    if (highest < 0)
        return;
    int missing = 0;
    bool headerOnlyInRange = false;
    // Under part naming slot 0 is not counted as a gap. A volume whose row is not usable counts as
    // missing like an empty slot; volumes above the highest one listed go unnoticed.
    for (int i = partNaming ? 1 : 0; i <= highest; ++i) {
        const Md* md = i < static_cast<int>(volumes.size()) ? volumes[static_cast<size_t>(i)] : nullptr;
        if (md == nullptr || (md->flags & (kHeaderOnly | kUnusable)) != 0)
            ++missing;
        if (md != nullptr && (md->flags & kHeaderOnly) != 0)
            headerOnlyInRange = true;
    }
    int parVolumes = 0;
    // Slot 0 is not counted as a recovery volume, though its row is still passed to the
    // extraction.
    for (size_t i = 1; i < pars.size(); ++i)
        if (pars[i] != nullptr)
            ++parVolumes;
    // Stops when there are fewer PAR volumes than gaps and at least one gap has a row that could
    // still be downloaded. With volumes 2 and 4 lacking their bodies and one PAR volume, 1 < 2
    // shows the list; with two PAR volumes the extraction goes on. Gaps without any row do not
    // stop it here.
    if (parVolumes < missing && headerOnlyInRange) {
        LogEvent(g_EventLog.load(), kEventError, "RAR archive is missing some sections");
        volumes.resize(static_cast<size_t>(highest) + 1, nullptr);
        CRarMiss dialog(partNaming, 1, "The following file parts have not been downloaded: ", volumes.data(), highest,
                        this);
        RunModalDialog(&dialog, 1);
        return;
    }
    ViewJoinWindow ui(*this);
    std::vector<Md*> volumeRows;
    // Leading empty slots are dropped but inner ones kept, so {null, A, null, C} becomes {A, null,
    // C} and the extraction still sees the gap.
    for (size_t i = 0; i < volumes.size(); ++i)
        if (!volumeRows.empty() || volumes[i] != nullptr)
            volumeRows.push_back(volumes[i]);
    std::vector<Md*> parRows;
    for (Md* md : pars)
        if (md != nullptr)
            parRows.push_back(md);
    core.DecompressRar(ui, static_cast<int>(volumeRows.size()), volumeRows.data(), static_cast<int>(parRows.size()),
                       parRows.data(), missing > 0, parVolumes > 0, true);
}
