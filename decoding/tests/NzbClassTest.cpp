#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decoding/NzbClass.h"
#include "decoding/NzbText.h"

namespace {

std::string ReadFixture(const char* name)
{
    std::ifstream in(std::string(VANTLE_SOURCE_DIR) + "/decoding/tests/fixtures/nzb/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Subjects(const NzbFileEntry* list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.emplace_back(list->subject);
    return out;
}

std::vector<std::string> Groups(const NzbGroupEntry* list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.emplace_back(list->name);
    return out;
}

// One file in alt.test with the given segments element body.
std::string OneFile(const std::string& segments, const std::string& groups = "<group>alt.test</group>")
{
    return "<?xml version=\"1.0\"?>\n<nzb><file subject=\"s\"><groups>" + groups + "</groups><segments>" + segments +
           "</segments></file></nzb>\n";
}

struct Summary
{
    bool ok = false;
    int files = -1;
    int parts = -1;
    int64_t size = -1;
    std::vector<std::string> subjects;
    std::vector<std::string> groups;
};

Summary Summarise(NzbClass& nzb, bool withLists)
{
    Summary s;
    NzbFileEntry* files = nullptr;
    NzbGroupEntry* groups = nullptr;
    s.ok = nzb.Summarize(&s.files, &s.parts, &s.size, withLists ? &files : nullptr, withLists ? &groups : nullptr);
    s.subjects = Subjects(files);
    s.groups = Groups(groups);
    FreeNzbFileList(files);
    FreeNzbGroupList(groups);
    return s;
}

bool NoElementKeepsItsBuffer(const NzbElement* e)
{
    // Iterative pre-order walk through the parent links.
    while (e != nullptr) {
        if (e->buffer != nullptr)
            return false;
        if (e->firstChild != nullptr) {
            e = e->firstChild;
            continue;
        }
        while (e != nullptr && e->nextSibling == nullptr)
            e = e->parent;
        if (e != nullptr)
            e = e->nextSibling;
    }
    return true;
}

TEST(NzbReader, RealWorldFileGivesExactCountsTextsAndGroups)
{
    const std::string text = ReadFixture("real-world.nzb");
    ASSERT_FALSE(text.empty());
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse(text.c_str(), "Holiday pictures", "holiday.nzb"));
    EXPECT_STREQ("Holiday pictures", nzb.GetSubject());
    EXPECT_STREQ("holiday.nzb", nzb.GetFileName());
    EXPECT_TRUE(NoElementKeepsItsBuffer(nzb.GetRoot()));

    NzbFileEntry* files = nullptr;
    NzbGroupEntry* groups = nullptr;
    int fileCount = 0;
    int parts = 0;
    int64_t size = 0;
    ASSERT_TRUE(nzb.Summarize(&fileCount, &parts, &size, &files, &groups));
    EXPECT_EQ(2, fileCount);
    EXPECT_EQ(5, parts);
    EXPECT_EQ(739811 + 768000 + 768000 + 1200 + 50000, size);
    EXPECT_EQ((std::vector<std::string>{"Holiday '23 - \"photos.part1.rar\" yEnc (1/3)",
                                        "Caf\xC3\xA9 \xE2\x80\x9Cnotes.txt\xE2\x80\x9D (1/2)"}),
              Subjects(files));
    ASSERT_NE(nullptr, files);
    ASSERT_NE(nullptr, files->next);
    EXPECT_EQ(3, files->segments);
    EXPECT_EQ(739811 + 768000 + 768000, files->size);
    EXPECT_EQ(2, files->next->segments);
    EXPECT_EQ(51200, files->next->size);
    EXPECT_EQ((std::vector<std::string>{"alt.binaries.pictures", "alt.binaries.misc", "alt.binaries.test"}),
              Groups(groups));
    FreeNzbFileList(files);
    FreeNzbGroupList(groups);

    // The queries the download orders use.
    NzbElement* root = NzbClass::FindElement(nzb.GetRoot(), "nzb");
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("http://www.newzbin.com/DTD/2003/nzb", NzbClass::GetAttribute("xmlns", root));
    EXPECT_STREQ("Holiday '23 \xE2\x80\x94 photos", NzbClass::GetText(NzbClass::FindElement(root, "meta")));
    NzbElement* file = NzbClass::FindChild("file", root);
    ASSERT_NE(nullptr, file);
    EXPECT_STREQ("Ann <ann@example.com>", NzbClass::GetAttribute("poster", file));
    EXPECT_STREQ("1700000000", NzbClass::GetAttribute("date", file));
    EXPECT_EQ(nullptr, NzbClass::GetAttribute("Date", file));
    std::vector<std::string> ids;
    std::vector<std::string> numbers;
    NzbElement* segment = NzbClass::FindElement(NzbClass::FindChild("segments", file), "segment");
    for (; segment != nullptr; segment = NzbClass::FindNext("segment", segment)) {
        ids.emplace_back(NzbClass::GetText(segment));
        const char* number = NzbClass::GetAttribute("number", segment);
        numbers.emplace_back(number != nullptr ? number : "-");
    }
    // CDATA text stands as written, entities and all.
    EXPECT_EQ((std::vector<std::string>{"part3of3.abc@news.example.com", "part1of3&amp;x<y@news.example.com",
                                        "part2of3.abc@news.example.com"}),
              ids);
    EXPECT_EQ((std::vector<std::string>{"3", "1", "2"}), numbers);
    NzbElement* second = NzbClass::FindNext("file", file);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(nullptr, NzbClass::FindNext("file", second));
    NzbElement* noNumber = NzbClass::FindElement(NzbClass::FindChild("segments", second), "segment");
    EXPECT_EQ(nullptr, NzbClass::GetAttribute("number", noNumber));
    EXPECT_EQ(nullptr, NzbClass::GetAttribute("bytes", NzbClass::FindNext("segment", noNumber)));
}

TEST(NzbReader, ParseOutcomes)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool parses;
    };
    const std::string body = "<nzb><file subject=\"s\"><groups><group>g</group></groups><segments>"
                             "<segment bytes=\"1\">a@b</segment></segments></file></nzb>";
    const Case cases[] = {
        {"a correct file without the declaration", body, false},
        {"a declaration without its blank", "<?xml?>" + body, false},
        {"the declaration anywhere in the text", "junk <?xml version=\"1.0\"?>" + body, true},
        {"DOCTYPE and comments before the root",
         "<?xml version=\"1.0\"?><!DOCTYPE nzb PUBLIC \"a>b\" \"c\"><!-- x --><!-- a > b -->" + body, true},
        {"a comment with '>' inside content", "<?xml version=\"1.0\"?><nzb><!-- <file> -> --></nzb>", true},
        {"an unterminated comment", "<?xml version=\"1.0\"?><nzb></nzb><!-- x", false},
        {"an unterminated declaration", "<?xml version=\"1.0\"?><!DOCTYPE nzb", false},
        {"an unterminated processing instruction", "<?xml version=\"1.0\"", false},
        {"a '?' not followed by '>'", "<?xml version=\"1.0\" ? ?><nzb></nzb>", false},
        {"a wrong end tag", "<?xml version=\"1.0\"?><nzb><file></nzb></file>", false},
        {"end tags compare case", "<?xml version=\"1.0\"?><nzb></NZB>", false},
        {"an element cut by the end of the text", "<?xml version=\"1.0\"?><nzb><file>", false},
        {"blanks inside the end tag", "<?xml version=\"1.0\"?><nzb><a></a ></nzb >", true},
        {"a stray '>' at the top level", "<?xml version=\"1.0\"?>" + body + ">", false},
        {"words and strings at the top level", "<?xml version=\"1.0\"?>" + body + " a = \"b\"", true},
        {"a declaration only", "<?xml version=\"1.0\"?>", true},
        {"empty-element tags", "<?xml version=\"1.0\"?><nzb><a/><b x=\"1\"/><c x=\"1\" /></nzb>", true},
        {"an unterminated attribute string", "<?xml version=\"1.0\"?><nzb a=\"b></nzb>", false},
        {"an unterminated CDATA section", "<?xml version=\"1.0\"?><nzb><![CDATA[x</nzb>", false},
        {"a null text", std::string(), false},
    };
    for (const Case& c : cases) {
        NzbClass nzb;
        const char* text = c.text.empty() ? nullptr : c.text.c_str();
        EXPECT_EQ(c.parses, nzb.Parse(text, nullptr, nullptr)) << c.what;
        if (!c.parses) {
            EXPECT_EQ(nullptr, nzb.GetRoot()) << c.what;
        }
    }
}

TEST(NzbReader, ElementTextsAndTheTreeShape)
{
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse("<?xml version=\"1.0\"?>\r\n<nzb>\r\n<a>first\r\nsecond</a><b/><c k=\"v\" flag/>"
                          "<d>x<![CDATA[ & <y> ]]>&amp;z</d><e>&lt;id@host&gt;</e><f></f>"
                          "<g>a&#0;b</g><h>Tom & Jerry; &unknown; &NBSP;end</h></nzb><second/>",
                          nullptr, nullptr));
    NzbElement* root = nzb.GetRoot();
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("nzb", root->name);
    ASSERT_NE(nullptr, root->nextSibling);
    EXPECT_STREQ("second", root->nextSibling->name);
    // Line ends before text are skipped, after text become a blank.
    EXPECT_STREQ("first second", NzbClass::GetText(NzbClass::FindChild("a", root)));
    EXPECT_STREQ("", NzbClass::GetText(NzbClass::FindChild("b", root)));
    NzbElement* c = NzbClass::FindChild("c", root);
    EXPECT_STREQ("v", NzbClass::GetAttribute("k", c));
    EXPECT_STREQ("", NzbClass::GetAttribute("flag", c));
    EXPECT_EQ(nullptr, c->firstChild);
    EXPECT_STREQ("x & <y> &z", NzbClass::GetText(NzbClass::FindChild("d", root)));
    EXPECT_STREQ("<id@host>", NzbClass::GetText(NzbClass::FindChild("e", root)));
    EXPECT_EQ(nullptr, NzbClass::FindChild("f", root)->text);
    EXPECT_STREQ("a b", NzbClass::GetText(NzbClass::FindChild("g", root)));
    // A raw '&' that starts no reference stays; an unknown reference goes.
    EXPECT_STREQ("Tom & Jerry;   end", NzbClass::GetText(NzbClass::FindChild("h", root)));
    EXPECT_TRUE(NoElementKeepsItsBuffer(root));

    // A second parse replaces the tree; a failed one leaves none.
    ASSERT_TRUE(nzb.Parse("<?xml version=\"1.0\"?><other/>", nullptr, nullptr));
    EXPECT_STREQ("other", nzb.GetRoot()->name);
    EXPECT_FALSE(nzb.Parse("<?xml version=\"1.0\"?><nzb>", nullptr, nullptr));
    EXPECT_EQ(nullptr, nzb.GetRoot());
}

TEST(NzbReader, NumericReferencesFollowTheDeclaredEncoding)
{
    const char* body = "<nzb><a>&#233;&#x2019;&#x41;&#65;</a></nzb>";
    struct Case
    {
        const char* declaration;
        const char* expected;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "\xC3\xA9\xE2\x80\x99"
                                                       "AA"},
        {"<?xml version=\"1.0\"?>", "\xC3\xA9\xE2\x80\x99"
                                    "AA"},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "\xE9\xE2\x80\x99"
                                                            "AA"},
        {"<?xml version='1.0' encoding='Windows-1252'?>", "\xE9\xE2\x80\x99"
                                                          "AA"},
    };
    for (const Case& c : cases) {
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse((std::string(c.declaration) + body).c_str(), nullptr, nullptr)) << c.declaration;
        EXPECT_STREQ(c.expected, NzbClass::GetText(NzbClass::FindElement(nzb.GetRoot(), "a"))) << c.declaration;
    }
}

TEST(NzbReader, EntityDecoding)
{
    struct Case
    {
        std::string in;
        bool singleByte;
        std::string out;
    };
    const Case cases[] = {
        {"&lt;a&gt; &quot;&apos;&amp;", false, "<a> \"'&"},
        {"&LT;&Amp;&nbsp;", false, "<& "},
        {"&#x2019;", false, "\xE2\x80\x99"},
        {"&#X1F600;", false, "\xF0\x9F\x98\x80"},
        {"&#128;", false, "\xC2\x80"},
        {"&#128;", true, "\x80"},
        {"&#256;", true, "\xC4\x80"},
        {"&#0;&#x0;", false, "  "},
        {"&#;&#x;&#12a;&#xD800;&#x110000;&#99999999999999999999;", false, "      "},
        {"&unknown;x", false, "x"},
        {"a & b; c", false, "a & b; c"},
        {"&amp", false, "&amp"},
        {"&" + std::string(99, 'a') + ";", false, ""},
        {"&" + std::string(100, 'a') + ";", false, "&" + std::string(100, 'a') + ";"},
        {std::string("x\0&amp;\0&amp;", 13), false, "x&amp;&"},
    };
    for (const Case& c : cases) {
        std::string buffer = c.in;
        const size_t n = DecodeNzbEntities(buffer.data(), buffer.size(), buffer.data(), c.singleByte);
        EXPECT_EQ(c.out, buffer.substr(0, n)) << c.in;
    }
}

TEST(NzbReader, LongTokensAreCutAtTheirBuffers)
{
    const std::string word(5000, 'w');
    const std::string value(60000, 'v');
    NzbClass nzb;
    ASSERT_TRUE(
        nzb.Parse(("<?xml version=\"1.0\"?><nzb " + word + "=\"" + value + "\"></nzb>").c_str(), nullptr, nullptr));
    const NzbAttribute* attribute = nzb.GetRoot()->firstAttribute;
    ASSERT_NE(nullptr, attribute);
    EXPECT_EQ(999u, std::strlen(attribute->name));
    EXPECT_EQ(49999u, std::strlen(attribute->value));
}

TEST(NzbSummary, Outcomes)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool withLists;
        bool ok;
        int files;
        int parts;
        int64_t size;
    };
    const std::string seg = "<segment bytes=\"10\" number=\"1\">a@b</segment>";
    const Case cases[] = {
        {"one file", OneFile(seg + seg), true, true, 1, 2, 20},
        {"segments without bytes", OneFile("<segment>a@b</segment><segment number=\"2\">c@d</segment>"), false, true, 1,
         2, 100000},
        {"bytes past 64 bits saturate", OneFile("<segment bytes=\"99999999999999999999999\">a</segment>" + seg), false,
         true, 1, 2, INT64_MAX},
        {"bytes that are no number", OneFile("<segment bytes=\"abc\">a</segment><segment bytes=\" 7x\">a</segment>"),
         false, true, 1, 2, 7},
        {"no segment elements", OneFile(""), false, true, 1, 0, 0},
        {"no nzb element", "<?xml version=\"1.0\"?><NZB><file/></NZB>", false, false, 0, 0, 0},
        {"no file element", "<?xml version=\"1.0\"?><nzb><FILE></FILE></nzb>", false, false, 0, 0, 0},
        {"a file without groups", "<?xml version=\"1.0\"?><nzb><file><segments>" + seg + "</segments></file></nzb>",
         false, false, 0, 0, 0},
        {"an empty group passes without the group list", OneFile(seg, "<group></group>"), false, true, 1, 1, 10},
        {"an empty group fails with the group list", OneFile(seg, "<group></group>"), true, false, 0, 0, 0},
        {"a file without segments borrows none from the next",
         "<?xml version=\"1.0\"?><nzb><file><groups><group>g</group></groups></file>"
         "<file><groups><group>g</group></groups><segments>" +
             seg + "</segments></file></nzb>",
         true, false, 0, 0, 0},
        {"a file without groups borrows none from the next",
         "<?xml version=\"1.0\"?><nzb><file><segments>" + seg +
             "</segments></file><file><groups><group>g</group></groups><segments>" + seg + "</segments></file></nzb>",
         false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(c.text.c_str(), nullptr, nullptr)) << c.what;
        const Summary s = Summarise(nzb, c.withLists);
        EXPECT_EQ(c.ok, s.ok) << c.what;
        EXPECT_EQ(c.files, s.files) << c.what;
        EXPECT_EQ(c.parts, s.parts) << c.what;
        EXPECT_EQ(c.size, s.size) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(s.subjects.empty() && s.groups.empty()) << c.what;
        }
    }
}

TEST(NzbSummary, GroupListHoldsEachNewsgroupOnceIgnoringCase)
{
    const std::string seg = "<segment bytes=\"1\">a@b</segment>";
    const std::string file = "<file subject=\"%\"><groups><group>Alt.Binaries.X</group><group>alt.y</group></groups>"
                             "<segments>" +
                             seg + "</segments></file>";
    const std::string file2 = "<file><groups><group>alt.binaries.x</group><group>ALT.Z</group></groups>"
                              "<segments>" +
                              seg + "</segments></file>";
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse(("<?xml version=\"1.0\"?><nzb>" + file + file2 + "</nzb>").c_str(), nullptr, nullptr));
    const Summary s = Summarise(nzb, true);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ((std::vector<std::string>{"Alt.Binaries.X", "alt.y", "ALT.Z"}), s.groups);
    EXPECT_EQ((std::vector<std::string>{"%", ""}), s.subjects);
}

TEST(NzbSearch, FindElementSearchesTheChainBeforeEachSubtree)
{
    // <r><a><x id=1/></a><b><x id=2/></b><x id=3/></r>: the chain of r's
    // children holds x 3, found before the subtrees of a and b.
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse("<?xml version=\"1.0\"?><r><a><q><x id=\"0\"/></q></a><b><x id=\"2\"/></b><x id=\"3\"/>"
                          "</r><t><x id=\"4\"/></t>",
                          nullptr, nullptr));
    NzbElement* r = nzb.GetRoot();
    EXPECT_STREQ("3", NzbClass::GetAttribute("id", NzbClass::FindElement(r->firstChild, "x")));
    // From the root: r and its sibling t first, then r's subtree in order.
    EXPECT_STREQ("3", NzbClass::GetAttribute("id", NzbClass::FindElement(r, "x")));
    NzbElement* a = NzbClass::FindChild("a", r);
    EXPECT_STREQ("0", NzbClass::GetAttribute("id", NzbClass::FindElement(a, "q")->firstChild));
    // From a: its own chain (a, b, x3) holds x 3 first.
    EXPECT_STREQ("3", NzbClass::GetAttribute("id", NzbClass::FindElement(a, "x")));
    // From a's children only: the search stays inside a.
    EXPECT_STREQ("0", NzbClass::GetAttribute("id", NzbClass::FindElement(a->firstChild, "x")));
    EXPECT_EQ(nullptr, NzbClass::FindElement(a->firstChild, "b"));
    EXPECT_STREQ("4", NzbClass::GetAttribute("id", NzbClass::FindElement(NzbClass::FindNext("t", r), "x")));
    EXPECT_EQ(nullptr, NzbClass::FindElement(r, "missing"));
    EXPECT_EQ(nullptr, NzbClass::FindElement(nullptr, "x"));
}

// Hostile files fail cleanly: false, no tree, nothing leaked (LeakSanitizer
// checks the sanitizer build), and no recursion on the way. Building and
// failing these costs about 0.5 s optimised and 4 s under the sanitizers,
// mostly the 6,000,001 attributes and 2,000,001 elements made before the
// limits are reached.
TEST(NzbHostile, LimitsFailCleanly)
{
    const std::string head = "<?xml version=\"1.0\"?>";
    std::string deep = head;
    for (int i = 0; i < 10000; ++i)
        deep += "<a>";
    std::string many = head + "<nzb>";
    many.reserve(many.size() + 3000000 * 7 + 10);
    for (int i = 0; i < 3000000; ++i)
        many += "<e></e>";
    many += "</nzb>";
    const std::string unterminated = head + "<nzb><file subject=\"" + std::string(100000, 's');
    std::string attributes = head + "<nzb";
    attributes.reserve(attributes.size() + 2 * (kNzbMaxAttributes + 1) + 10);
    for (int64_t i = 0; i <= kNzbMaxAttributes; ++i)
        attributes += " a";
    attributes += "></nzb>";

    struct Case
    {
        const char* what;
        const std::string* text;
    };
    const Case cases[] = {
        {"nested 10,000 deep", &deep},
        {"3,000,000 empty elements", &many},
        {"an unterminated 100,000-character string", &unterminated},
        {"too many attributes", &attributes},
    };
    for (const Case& c : cases) {
        NzbClass nzb;
        EXPECT_FALSE(nzb.Parse(c.text->c_str(), nullptr, nullptr)) << c.what;
        EXPECT_EQ(nullptr, nzb.GetRoot()) << c.what;
    }
}

TEST(NzbHostile, NestingIsBoundedAt32Levels)
{
    for (int depth : {31, 32, 33}) {
        std::string text = "<?xml version=\"1.0\"?>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        text += "x";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        NzbClass nzb;
        EXPECT_EQ(depth <= kNzbMaxDepth, nzb.Parse(text.c_str(), nullptr, nullptr)) << depth;
    }
}

// A name must hold a character and may not start with '/': one that decodes to
// nothing or to a slash makes the file damaged, however sound the rest. Only a
// written '/' before '>' closes an empty-element tag; a reference is text. Each
// text lies in a heap block of its exact size, so the sanitizer build reports
// any byte read outside it or outside the reader's buffers.
TEST(NzbHostile, EmptyAndSlashNamesAreDamaged)
{
    const std::string head = "<?xml version=\"1.0\"?>";
    const std::string file = "<file subject=\"s\"><groups><group>g</group></groups><segments>"
                             "<segment bytes=\"1\">a@b</segment></segments></file>";
    struct Case
    {
        const char* what;
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"an empty attribute name", head + "<nzb &zz;=\"x\"></nzb>", false},
        {"an empty attribute name before the files", head + "<nzb &zz;=\"x\">" + file + "</nzb>", false},
        {"an empty attribute name after another", head + "<nzb a=\"1\" &zz;=\"x\">" + file + "</nzb>", false},
        {"an empty attribute name without a value", head + "<nzb &zz;>" + file + "</nzb>", false},
        {"an attribute name of unknown references only", head + "<nzb &a;&b;=\"x\">" + file + "</nzb>", false},
        {"an empty attribute name closing an empty element", head + "<nzb><x &zz;/>" + file + "</nzb>", false},
        {"an attribute name that decodes to '/'", head + "<nzb &#47;=\"x\">" + file + "</nzb>", false},
        {"an attribute name that decodes to '/' before '>'", head + "<nzb><x &#x2F;>" + file + "</nzb>", false},
        {"an attribute name that decodes to '/' before a written slash", head + "<nzb><x &#47;/>" + file + "</nzb>",
         false},
        {"a written slash that does not end the tag", head + "<nzb / x=\"1\">" + file + "</nzb>", false},
        {"an empty element name", head + "<&zz;>" + file + "</&zz;>", false},
        {"an empty child element name", head + "<nzb><&zz;></&zz;>" + file + "</nzb>", false},
        {"an empty element name closing itself", head + "<nzb><&a;&b;/>" + file + "</nzb>", false},
        {"an element name that decodes to '/'", head + "<nzb><&#47;></&#47;>" + file + "</nzb>", false},
        {"a written slash alone as an element name", head + "<nzb>< />" + file + "</nzb>", false},
        {"the same attribute with a name", head + "<nzb zz=\"x\">" + file + "</nzb>", true},
        {"a reference inside a name is text", head + "<nzb a&amp;b=\"x\">" + file + "</nzb>", true},
        {"a written slash alone closes an empty element", head + "<nzb><x a=\"1\" />" + file + "</nzb>", true},
        {"an element name ending in '/' before an attribute", head + "<nzb><a/ b></a/>" + file + "</nzb>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
        std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
        NzbClass nzb;
        ASSERT_EQ(c.parses, nzb.Parse(text.get(), nullptr, nullptr));
        if (!c.parses) {
            EXPECT_EQ(nullptr, nzb.GetRoot());
            continue;
        }
        const Summary s = Summarise(nzb, true);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(1, s.files);
    }

    // What the sound names above read as.
    NzbClass nzb;
    ASSERT_TRUE(nzb.Parse((head + "<nzb a&amp;b=\"x\"><a/ b></a/><c d=\"1\" /></nzb>").c_str(), nullptr, nullptr));
    NzbElement* root = nzb.GetRoot();
    EXPECT_STREQ("x", NzbClass::GetAttribute("a&b", root));
    NzbElement* a = NzbClass::FindChild("a/", root);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("", NzbClass::GetAttribute("b", a));
    NzbElement* c = NzbClass::FindChild("c", root);
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("1", NzbClass::GetAttribute("d", c));
    EXPECT_EQ(nullptr, c->firstAttribute->next);
    EXPECT_EQ(nullptr, c->firstChild);
}

}  // namespace
