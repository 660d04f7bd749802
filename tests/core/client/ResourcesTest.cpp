// The client's texts: the English library and the built-in resources carry the same ids.
#include "res/ResourceTable.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

namespace {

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
        EXPECT_EQ(t.badLines(), 0);
        EXPECT_NE(t.find(res::KindString, 10252, 0), nullptr);
        EXPECT_NE(t.find(res::KindMenu, 128, 33105), nullptr);
        EXPECT_NE(t.find(res::KindDialog, 1676, 1695), nullptr);
    }
    EXPECT_EQ(keys(english), keys(builtin));
}
