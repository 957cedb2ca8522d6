#include "decoding/NzbClass.h"

#include <cstring>

#include "core/ExpandableString.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/memalloc.h"
#include "decoding/NzbText.h"

namespace {

enum TokenKind : int
{
    kTokenFailed = -1,       // a read error (a lone '?', an unterminated string)
    kTokenNone = 0,          // end of the text
    kTokenPiStart = 1,       // "<?"
    kTokenDeclStart = 2,     // "<!"
    kTokenElementStart = 3,  // "<" (the character after it is left unread)
    kTokenPiEnd = 4,         // "?>"
    kTokenTagEnd = 5,        // ">"
    kTokenEquals = 6,        // "="
    kTokenWord = 7,          // a word, entities decoded
    kTokenString = 8,        // a quoted string, entities decoded
    kTokenEndTagStart = 9,   // "</"
    kTokenOther = 10,        // any other single character
};

struct Token
{
    int kind = kTokenNone;
    const char* text = "";  // word or string text, terminated
    size_t length = 0;
    // Words: the length as written, before references were decoded, and
    // whether the word as written ends in '/'. A reference never ends in '/',
    // so that slash is still the last character of the text; a "&#47;" is text.
    size_t writtenLength = 0;
    bool slashWritten = false;
};

// Whether a tag's word ends in the slash of an empty-element tag ("<a/>",
// "<a b/>", "<a b=\"1\" />"): a written '/' right before the '>'.
bool EndsEmptyElement(const Token& word, const Token& next) { return word.slashWritten && next.kind == kTokenTagEnd; }

// An element or attribute name must hold a character, and it may not start
// with '/', which in a tag is only ever the slash of an empty-element tag. A
// name that decodes to nothing ("&zz;") or to a slash ("&#47;") makes the file
// damaged.
bool IsName(const char* name, size_t length) { return length != 0 && name[0] != '/'; }

constexpr size_t kWordBuffer = 1000;
constexpr size_t kStringBuffer = 50000;
constexpr size_t kTextInitialRoom = 500;
constexpr int kTextGrowthStep = 1000;

// Letters, digits and # $ & - . / : ; \ _ @ make words.
bool IsWordChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("#$&-./:;\\_@", c) != nullptr && c != 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char* CopyText(const char* text, size_t length, const char* type)
{
    char* copy = static_cast<char*>(memalloc(length + 1, type));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The reader of one Parse call: the cursor over the text, the put-back token,
// the token buffers and the limits. Elements are read in a loop over an
// explicit chain of open elements (each knows its parent), so a deeply nested
// file costs no stack.
class NzbReader
{
public:
    NzbReader(const char* begin, const char* end) : m_cursor(begin), m_end(end)
    {
        m_word = static_cast<char*>(memalloc(kWordBuffer, "nztword"));
        m_string = static_cast<char*>(memalloc(kStringBuffer, "nztstring"));
    }
    ~NzbReader()
    {
        memfree(m_word);
        memfree(m_string);
    }
    NzbReader(const NzbReader&) = delete;
    NzbReader& operator=(const NzbReader&) = delete;

    // Reads top-level constructs to the end of the text; the elements read go
    // to *root (the first) and its sibling chain even when the parse fails, so
    // the caller frees them.
    bool ReadDocument(NzbElement** root);

private:
    int Peek(size_t ahead = 0) const
    {
        return m_cursor + ahead < m_end ? static_cast<unsigned char>(m_cursor[ahead]) : -1;
    }
    bool StartsWith(const char* text) const
    {
        const size_t n = std::strlen(text);
        return static_cast<size_t>(m_end - m_cursor) >= n && std::memcmp(m_cursor, text, n) == 0;
    }

    Token NextToken();
    void PushBack(const Token& token)
    {
        m_pushed = token;
        m_hasPushed = true;
    }
    Token ReadWord();
    Token ReadString(char quote);
    bool SkipProcessingInstruction();
    bool SkipDeclaration();
    bool ReadCdata(NzbElement* element, int depth);
    bool ReadElement(NzbElement* top);
    NzbElement* StartElement(NzbElement* parent, bool* selfClosing);
    bool ReadAttributes(NzbElement* element, bool* selfClosing);
    void AppendText(NzbElement* element, int depth, const char* bytes, size_t n);
    void FinishText(NzbElement* element);

    const char* m_cursor;
    const char* m_end;
    Token m_pushed;
    bool m_hasPushed = false;
    char* m_word;
    char* m_string;
    bool m_singleByteReferences = false;
    int64_t m_elements = 0;
    int64_t m_attributes = 0;
    NzbElement* m_root = nullptr;
    NzbElement* m_lastTop = nullptr;
    // The room of the text buffer of the open element at each depth: texts
    // grow by doubling, so a long text costs no quadratic copying.
    size_t m_room[kNzbMaxDepth + 1] = {};
};

Token NzbReader::NextToken()
{
    if (m_hasPushed) {
        m_hasPushed = false;
        return m_pushed;
    }
    while (m_cursor < m_end && IsBlank(*m_cursor))
        ++m_cursor;
    Token token;
    const int c = Peek();
    if (c < 0)
        return token;
    if (c == '"' || c == '\'') {
        ++m_cursor;
        return ReadString(static_cast<char>(c));
    }
    if (c == '<') {
        const int next = Peek(1);
        ++m_cursor;
        if (next == '?' || next == '!' || next == '/') {
            ++m_cursor;
            token.kind = next == '?' ? kTokenPiStart : next == '!' ? kTokenDeclStart : kTokenEndTagStart;
        } else {
            token.kind = kTokenElementStart;
        }
        return token;
    }
    if (c == '?') {
        if (Peek(1) != '>') {
            token.kind = kTokenFailed;
            return token;
        }
        m_cursor += 2;
        token.kind = kTokenPiEnd;
        return token;
    }
    if (c == '=' || c == '>') {
        ++m_cursor;
        token.kind = c == '=' ? kTokenEquals : kTokenTagEnd;
        return token;
    }
    if (IsWordChar(static_cast<unsigned char>(c)))
        return ReadWord();
    ++m_cursor;
    token.kind = kTokenOther;
    return token;
}

Token NzbReader::ReadWord()
{
    // An over-long word is read to its end and kept cut at the buffer.
    size_t length = 0;
    while (m_cursor < m_end && IsWordChar(static_cast<unsigned char>(*m_cursor))) {
        if (length < kWordBuffer - 1)
            m_word[length++] = *m_cursor;
        ++m_cursor;
    }
    Token token;
    token.writtenLength = length;
    token.slashWritten = length != 0 && m_word[length - 1] == '/';
    length = DecodeNzbEntities(m_word, length, m_word, m_singleByteReferences);
    m_word[length] = '\0';
    token.kind = kTokenWord;
    token.text = m_word;
    token.length = length;
    return token;
}

Token NzbReader::ReadString(char quote)
{
    size_t length = 0;
    for (;;) {
        if (m_cursor >= m_end) {
            Token failed;
            failed.kind = kTokenFailed;
            return failed;
        }
        const char c = *m_cursor++;
        if (c == quote)
            break;
        if (c == '\r' || c == '\n')
            continue;
        if (length < kStringBuffer - 1)
            m_string[length++] = c;
    }
    length = DecodeNzbEntities(m_string, length, m_string, m_singleByteReferences);
    m_string[length] = '\0';
    Token token;
    token.kind = kTokenString;
    token.text = m_string;
    token.length = length;
    return token;
}

// After "<?": tokens up to "?>". The XML declaration's encoding decides how
// numeric references 128-255 are written.
bool NzbReader::SkipProcessingInstruction()
{
    Token target = NextToken();
    const bool isXml = target.kind == kTokenWord && std::strcmp(target.text, "xml") == 0;
    if (target.kind == kTokenPiEnd)
        return true;
    for (;;) {
        Token token = NextToken();
        if (token.kind == kTokenPiEnd)
            return true;
        if (token.kind == kTokenNone || token.kind == kTokenFailed)
            return false;
        if (isXml && token.kind == kTokenWord && std::strcmp(token.text, "encoding") == 0) {
            Token equals = NextToken();
            if (equals.kind != kTokenEquals) {
                PushBack(equals);
                continue;
            }
            Token value = NextToken();
            if (value.kind == kTokenString || value.kind == kTokenWord)
                m_singleByteReferences =
                    CompareNoCase(value.text, "ISO-8859-1") == 0 || CompareNoCase(value.text, "Windows-1252") == 0;
            else
                PushBack(value);
        }
    }
}

// After "<!". A comment runs to "-->" (it may hold '>'); other declarations
// ("<!DOCTYPE ...>") run to the first '>' outside double quotes, or stop before
// a "<!" inside, which is read next. False when the text ends first.
bool NzbReader::SkipDeclaration()
{
    if (StartsWith("--")) {
        const char* end =
            static_cast<const char*>(memmem(m_cursor + 2, static_cast<size_t>(m_end - m_cursor - 2), "-->", 3));
        if (end == nullptr)
            return false;
        m_cursor = end + 3;
        return true;
    }
    if (StartsWith("[CDATA[")) {
        const char* end = static_cast<const char*>(memmem(m_cursor, static_cast<size_t>(m_end - m_cursor), "]]>", 3));
        if (end == nullptr)
            return false;
        m_cursor = end + 3;
        return true;
    }
    bool quoted = false;
    while (m_cursor < m_end) {
        const char c = *m_cursor;
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '>') {
            ++m_cursor;
            return true;
        } else if (c == '<' && Peek(1) == '!') {
            return true;
        }
        ++m_cursor;
    }
    return false;
}

void NzbReader::AppendText(NzbElement* element, int depth, const char* bytes, size_t n)
{
    if (n == 0)
        return;
    if (element->buffer == nullptr) {
        element->buffer = new ExpandableString(static_cast<int>(kTextInitialRoom), kTextGrowthStep);
        m_room[depth] = kTextInitialRoom;
    }
    ExpandableString* buffer = element->buffer;
    const size_t length = buffer->GetLength();
    if (length + n > m_room[depth]) {
        size_t room = m_room[depth] * 2;
        if (room < length + n)
            room = length + n;
        buffer->Reserve(room - length);
        m_room[depth] = room;
    }
    buffer->AddBytes(bytes, static_cast<int64_t>(n));
}

// The element's text becomes its own exact copy, entity-decoded outside the
// CDATA runs, and the work buffer goes.
void NzbReader::FinishText(NzbElement* element)
{
    ExpandableString* buffer = element->buffer;
    if (buffer == nullptr)
        return;
    const size_t length = buffer->GetLength();
    char* text = static_cast<char*>(memalloc(length + 1, "blocktext"));
    const size_t kept = DecodeNzbEntities(buffer->GetBuffer(), length, text, m_singleByteReferences);
    text[kept] = '\0';
    delete buffer;
    element->buffer = nullptr;
    if (kept < length) {
        // References made the text shorter: keep no slack in the tree.
        char* exact = CopyText(text, kept, "blocktext");
        memfree(text);
        text = exact;
    }
    element->text = text;
}

// After "<![CDATA[" inside content: the characters up to "]]>" join the text
// as they stand. They are enclosed in NUL marks (a terminated input holds no
// NUL), which tell the entity decoder to leave them alone.
bool NzbReader::ReadCdata(NzbElement* element, int depth)
{
    const char* end = static_cast<const char*>(memmem(m_cursor, static_cast<size_t>(m_end - m_cursor), "]]>", 3));
    if (end == nullptr)
        return false;
    const char mark = '\0';
    AppendText(element, depth, &mark, 1);
    AppendText(element, depth, m_cursor, static_cast<size_t>(end - m_cursor));
    AppendText(element, depth, &mark, 1);
    m_cursor = end + 3;
    return true;
}

// An attribute is one block: the record, then its name and value texts.
NzbAttribute* NewAttribute(const char* name, size_t nameLength, const char* value, size_t valueLength)
{
    auto* attribute =
        static_cast<NzbAttribute*>(memalloc(sizeof(NzbAttribute) + nameLength + valueLength + 2, "attribute"));
    attribute->next = nullptr;
    attribute->name = reinterpret_cast<char*>(attribute + 1);
    std::memcpy(attribute->name, name, nameLength);
    attribute->name[nameLength] = '\0';
    attribute->value = attribute->name + nameLength + 1;
    std::memcpy(attribute->value, value, valueLength);
    attribute->value[valueLength] = '\0';
    return attribute;
}

bool NzbReader::ReadAttributes(NzbElement* element, bool* selfClosing)
{
    NzbAttribute** tail = &element->firstAttribute;
    char name[kWordBuffer];
    for (;;) {
        Token token = NextToken();
        if (token.kind == kTokenNone || token.kind == kTokenFailed)
            return false;
        if (token.kind != kTokenWord)
            return true;  // normally the '>'; whatever it is, it is dropped
        // The name is copied before the next token is read over the word buffer.
        size_t nameLength = token.length;
        std::memcpy(name, token.text, nameLength);
        // '/' is a word character, so an empty-element tag ends in a word
        // ending in '/' before '>' ("<a b/>"), or in the written "/" alone
        // ("<a b=\"1\" />").
        Token next = NextToken();
        const bool closes = EndsEmptyElement(token, next);
        if (closes) {
            --nameLength;
            *selfClosing = true;
            if (token.writtenLength == 1)
                return true;
        }
        if (!IsName(name, nameLength))
            return false;
        if (++m_attributes > kNzbMaxAttributes)
            return false;
        const char* value = "";
        size_t valueLength = 0;
        if (!closes) {
            if (next.kind == kTokenEquals) {
                next = NextToken();
                if (next.kind == kTokenString || next.kind == kTokenWord) {
                    value = next.text;
                    valueLength = next.length;
                } else {
                    PushBack(next);
                }
            } else {
                PushBack(next);
            }
        }
        NzbAttribute* attribute = NewAttribute(name, nameLength, value, valueLength);
        *tail = attribute;
        tail = &attribute->next;
        if (closes)
            return true;
    }
}

// Reads the name and attributes of an element whose '<' was read, links it
// under parent (or after the top-level elements) and returns it; null when the
// tag cannot be read or a limit is passed.
NzbElement* NzbReader::StartElement(NzbElement* parent, bool* selfClosing)
{
    PumpWaitingMessages();
    *selfClosing = false;
    if (++m_elements > kNzbMaxElements)
        return nullptr;
    Token token = NextToken();
    if (token.kind != kTokenWord)
        return nullptr;
    // The name is copied before the next token is read over the word buffer.
    char name[kWordBuffer];
    size_t nameLength = token.length;
    std::memcpy(name, token.text, nameLength);
    if (token.slashWritten) {
        // "<name/>": an empty element.
        Token next = NextToken();
        if (EndsEmptyElement(token, next)) {
            --nameLength;
            *selfClosing = true;
        } else {
            PushBack(next);
        }
    }
    if (!IsName(name, nameLength))
        return nullptr;
    // The element and its name are one block.
    auto* element = static_cast<NzbElement*>(memcalloc(sizeof(NzbElement) + nameLength + 1, "blockname"));
    element->name = reinterpret_cast<char*>(element + 1);
    std::memcpy(element->name, name, nameLength);
    element->parent = parent;
    if (parent != nullptr) {
        if (parent->lastChild != nullptr)
            parent->lastChild->nextSibling = element;
        else
            parent->firstChild = element;
        parent->lastChild = element;
    } else {
        if (m_lastTop != nullptr)
            m_lastTop->nextSibling = element;
        else
            m_root = element;
        m_lastTop = element;
    }
    if (!*selfClosing && !ReadAttributes(element, selfClosing))
        return nullptr;
    return element;
}

// Reads one top-level element and everything inside it, after its '<'.
// Content is read character by character: line ends before any text are
// skipped and one after text becomes a blank; "<!" skips a comment or
// declaration ("<![CDATA[" adds its text); "</" must close the open element by
// its own name; any other '<' opens a child.
bool NzbReader::ReadElement(NzbElement* top)
{
    bool selfClosing = false;
    NzbElement* open = StartElement(top, &selfClosing);
    if (open == nullptr)
        return false;
    if (selfClosing)
        return true;
    int depth = 1;
    while (open != nullptr) {
        if (m_cursor >= m_end)
            return false;
        const char c = *m_cursor;
        if (c == '<') {
            const int next = Peek(1);
            if (next == '!') {
                m_cursor += 2;
                if (StartsWith("[CDATA[")) {
                    m_cursor += 7;
                    if (!ReadCdata(open, depth))
                        return false;
                } else if (!SkipDeclaration()) {
                    return false;
                }
                continue;
            }
            if (next == '/') {
                m_cursor += 2;
                Token name = NextToken();
                if (name.kind != kTokenWord || std::strcmp(name.text, open->name) != 0)
                    return false;
                if (NextToken().kind != kTokenTagEnd)
                    return false;
                FinishText(open);
                open->lastChild = nullptr;
                open = open->parent;
                --depth;
                continue;
            }
            ++m_cursor;
            if (depth >= kNzbMaxDepth)
                return false;
            NzbElement* child = StartElement(open, &selfClosing);
            if (child == nullptr)
                return false;
            if (!selfClosing) {
                open = child;
                ++depth;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            m_cursor += c == '\r' && Peek(1) == '\n' ? 2 : 1;
            if (open->buffer != nullptr && open->buffer->GetLength() > 0)
                AppendText(open, depth, " ", 1);
            continue;
        }
        const char* run = m_cursor;
        while (m_cursor < m_end && *m_cursor != '<' && *m_cursor != '\r' && *m_cursor != '\n')
            ++m_cursor;
        AppendText(open, depth, run, static_cast<size_t>(m_cursor - run));
    }
    return true;
}

bool NzbReader::ReadDocument(NzbElement** root)
{
    bool ok = true;
    for (;;) {
        Token token = NextToken();
        if (token.kind == kTokenNone)
            break;
        if (token.kind == kTokenPiStart) {
            ok = SkipProcessingInstruction();
        } else if (token.kind == kTokenDeclStart) {
            ok = SkipDeclaration();
        } else if (token.kind == kTokenElementStart) {
            ok = ReadElement(nullptr);
        } else if (token.kind != kTokenEquals && token.kind != kTokenWord && token.kind != kTokenString) {
            ok = false;
        }
        if (!ok)
            break;
    }
    *root = m_root;
    return ok;
}

}  // namespace

void FreeNzbFileList(NzbFileEntry* list)
{
    while (list != nullptr) {
        NzbFileEntry* next = list->next;
        memfree(list->subject);
        memfree(list);
        list = next;
    }
}

void FreeNzbGroupList(NzbGroupEntry* list)
{
    while (list != nullptr) {
        NzbGroupEntry* next = list->next;
        memfree(list->name);
        memfree(list);
        list = next;
    }
}

NzbClass::NzbClass() = default;

NzbClass::~NzbClass() { FreeTree(); }

// Frees element by element without recursion: a child chain is detached and
// walked first, and an element goes once its children are gone.
void NzbClass::FreeTree()
{
    NzbElement* element = m_root;
    m_root = nullptr;
    while (element != nullptr) {
        if (element->firstChild != nullptr) {
            NzbElement* child = element->firstChild;
            element->firstChild = nullptr;
            element = child;
            continue;
        }
        NzbElement* next = element->nextSibling != nullptr ? element->nextSibling : element->parent;
        for (NzbAttribute* attribute = element->firstAttribute; attribute != nullptr;) {
            NzbAttribute* following = attribute->next;
            memfree(attribute);
            attribute = following;
        }
        delete element->buffer;
        memfree(element->text);
        memfree(element);
        element = next;
        PumpWaitingMessages();
    }
}

bool NzbClass::Parse(const char* text, const char* subject, const char* fileName)
{
    FreeTree();
    CopyString(m_subject, subject != nullptr ? subject : "", sizeof m_subject);
    CopyString(m_fileName, fileName != nullptr ? fileName : "", sizeof m_fileName);
    if (text == nullptr)
        return false;
    const size_t length = strnlen(text, kNzbMaxTextBytes + 1);
    if (length > kNzbMaxTextBytes)
        return false;
    const char* start = static_cast<const char*>(memmem(text, length, "<?xml ", 6));
    if (start == nullptr)
        return false;
    NzbReader reader(start, text + length);
    NzbElement* root = nullptr;
    const bool ok = reader.ReadDocument(&root);
    m_root = root;
    if (!ok)
        FreeTree();
    return ok;
}
