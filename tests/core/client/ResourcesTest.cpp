// The client's texts: the English library and the built-in resources carry the same ids.
#include "res/ResourceTable.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

namespace {

// Reduces a resource text to its identifiers, so two languages can be compared without their
// wording. CONTROL and MENU lines need a second number to be told apart; for other kinds sub stays
// empty. A repeated key collapses into one entry.
std::set<std::tuple<std::string, std::string, std::string>> keys(const std::string& text)
{
    std::set<std::tuple<std::string, std::string, std::string>> r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        std::string kind, id, sub;
        l >> kind >> id;
        if (kind == "CONTROL" || kind == "MENU")
            l >> sub;
        r.insert({kind, id, sub});
    }
    return r;
}

}  // namespace

TEST(ClientResources, EnglishAndBuiltInHaveTheSameIdsAndParse)
{
    const std::string english = testsupport::readFile(testsupport::sourceDir() / "Language/English/client.res");
    const std::string builtin = testsupport::readFile(testsupport::sourceDir() / "res/builtin/client.res");
    for (const std::string* text : {&english, &builtin}) {
        res::ResourceTable t;
        t.parse(*text);
        // keys() splits lines without validating them, so the parser's own count of bad lines is
        // checked here.
        EXPECT_EQ(t.badLines(), 0);
        EXPECT_NE(t.find(res::KindString, 10252, 0), nullptr);
        EXPECT_NE(t.find(res::KindMenu, 128, 33105), nullptr);
        EXPECT_NE(t.find(res::KindDialog, 1676, 1695), nullptr);
    }
    // Equality works both ways: an id missing from either text fails.
    EXPECT_EQ(keys(english), keys(builtin));
}

TEST(ClientResources, MenuBarTitlesHaveDistinctMnemonics)
{
    // Alt and a letter must open one menu of the bar, in the English library and in the
    // built-in texts alike.
    for (const char* file : {"Language/English/client.res", "res/builtin/client.res"}) {
        res::ResourceTable t;
        t.parse(testsupport::readFile(testsupport::sourceDir() / file));
        // The set is made anew for each file, so letters are compared within one language.
        std::set<char16_t> letters;
        for (uint32_t popup = 1; popup <= 6; ++popup) {
            const char16_t* text = t.find(res::KindMenu, 128, popup);
            ASSERT_NE(text, nullptr) << file << " " << popup;
            const std::u16string s(text);
            const size_t amp = s.find(u'&');
            ASSERT_TRUE(amp != std::u16string::npos && amp + 1 < s.size()) << file << " " << popup;
            // Lower case is folded to upper, as Alt and a letter ignore case: 'f' (102) becomes
            // 'F' (70), so "&File" and "&format" would clash.
            const char16_t letter = s[amp + 1] >= u'a' && s[amp + 1] <= u'z' ? char16_t(s[amp + 1] - 32) : s[amp + 1];
            // insert() reports false when the letter is already there, which names the later of
            // the two menus.
            EXPECT_TRUE(letters.insert(letter).second) << file << ": menu " << popup << " repeats a letter";
        }
    }
}
