/*
 * Checks the resource text parser on an in-memory sample, and a language library loaded from the
 * build tree. Texts are found by kind and two numbers, the second being 0 where the line gives
 * only one.
 */
#include "res/ResourceTable.h"
#include "res/Resources.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

TEST(ResourceTable, ParsesKindsEscapesAndBadLines)
{
    res::ResourceTable t;
    t.parse("# comment\nSTRING 10252 Line one\\nLine two\nCONTROL 1765 0x73D \\sOK\\s\n"
            "DIALOG 1765 Caption 中文\nMENU 128 32771 &File\nSTRING x bad\nBOGUS 1 2\n");
    EXPECT_EQ(std::u16string(t.find(res::KindString, 10252, 0)), u"Line one\nLine two");
    // A CONTROL line is filed under KindDialog; 0x73D is 1853, and \s keeps the outer spaces.
    EXPECT_EQ(std::u16string(t.find(res::KindDialog, 1765, 1853)), u" OK ");
    EXPECT_EQ(std::u16string(t.find(res::KindDialog, 1765, 0)), u"Caption 中文");
    EXPECT_EQ(std::u16string(t.find(res::KindMenu, 128, 32771)), u"&File");
    EXPECT_EQ(t.find(res::KindString, 1, 0), nullptr);
    // The two are the STRING with x for its number and the unknown kind BOGUS.
    EXPECT_EQ(t.badLines(), 2);
}

TEST(Resources, LanguageLibraryLoadsAndUnloads)
{
    const QString lib = QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string());
    QString error;
    ASSERT_TRUE(res::loadLanguageLibrary(lib, &error)) << error.toStdString();
    EXPECT_TRUE(res::languageLibraryLoaded());
    res::unloadLanguageLibrary();
    EXPECT_FALSE(res::languageLibraryLoaded());
    EXPECT_FALSE(res::loadLanguageLibrary("/nonexistent/English.so", &error));
    EXPECT_FALSE(error.isEmpty());
}
