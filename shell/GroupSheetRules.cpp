#include "shell/GroupSheetRules.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/Paths.h"
#include "core/RexClass.h"
#include "core/SearchExpr.h"
#include "core/TextConvert.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"

int32_t ParseTypedNumber(const char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX)
            return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string TakeExpressionText(const std::string& typed)
{
    for (const char c : typed)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return typed;
    return std::string();
}

bool CheckGroupExpression(const std::string& text, int syntax, std::string* error)
{
    if (text.empty())
        return true;
    if (syntax == 1) {
        RexClass rex;
        const int code = rex.rex_parse(text.c_str());
        if (code == kRexOk)
            return true;
        if (error != nullptr)
            *error = rex.ErrorText(code);
        return false;
    }
    SearchExpr expr;
    const int code = expr.Parse(text.c_str());
    if (code == kSearchExprOk)
        return true;
    if (error != nullptr) {
        char buffer[91];
        GetSearchExprError(code, buffer, sizeof buffer);
        *error = buffer;
    }
    return false;
}

std::string CleanHomeFolder(const std::string& typed)
{
    size_t end = typed.size();
    while (end > 0 &&
           (typed[end - 1] == ' ' || typed[end - 1] == '\t' || typed[end - 1] == '/' || typed[end - 1] == '\\'))
        --end;
    return typed.substr(0, end);
}

void CleanExtensionList(const char* typed, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    std::snprintf(out, static_cast<size_t>(size), "%s", typed != nullptr ? typed : "");
    SqueezeBlanks(out);
}

bool PrepareSaveFolder(const std::string& typed, char* out, int size)
{
    if (typed.empty() || static_cast<int>(typed.size()) >= size)
        return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", typed.c_str());
    if (!AddBackslash(out, size))
        return false;
    return CreatePath(out, false);
}

int StoreGroupProtection(igclass* group, bool on)
{
    if (group == nullptr)
        return kNgDone;
    if (group->kind == kIgSubscribed) {
        if (NgEntry* entry = g_NgTable.GetEntry(group->newsgroupIndex)) {
            const int stored = g_NgTable.SetProtected(group->newsgroupIndex, on, true);
            if (stored != kNgDone)
                return stored;
            if (on)
                entry->flags.fetch_or(kNgProtected);
            else
                entry->flags.fetch_and(static_cast<uint8_t>(~kNgProtected));
        }
    }
    group->passwordProtected = on ? 1 : 0;
    group->changed.store(true);
    return kNgDone;
}
