// MimeLocalizeText and the content types of files.
#include <gtest/gtest.h>

#include "tests/common/TestSupport.h"
#include "TovrinErrors.h"
#include "TovrinMime.h"

#include <cstdlib>
#include <string>

// Checks two groups of calls: converting text into the bytes of a character set, and finding the
// content type of a file name. The conversion tests call the A form with UTF-8 input and the W
// form with UTF-16, and compare the returned count, the bytes written and the last error. The
// content type tests share a fixture that holds one message handle, and DORIEL_MIME_TYPES names
// the types file to read. Lookups go from the message's own registrations to that file, then to a
// built-in table, and end with a look at the file's content.
TEST(MimeLocalize, ConvertsIntoTheCharacterSetsBytes)
{
    unsigned char out[8] = {};
    // The count includes the closing zero when it fits: one byte E9 plus the zero gives 2.
    EXPECT_EQ(MimeLocalizeTextA(MIME_CHARSET_ISO8859_1, "\xC3\xA9", -1, out, 8), 2);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], 0);
    // Exactly as many bytes as the text: no room for the zero, still a success.
    EXPECT_EQ(MimeLocalizeTextA(MIME_CHARSET_ISO8859_1, "\xC3\xA9\xC3\xA9", -1, out, 2), 2);
    EXPECT_EQ(MimeLocalizeTextA(MIME_CHARSET_ISO8859_1, "\xC3\xA9\xC3\xA9", -1, out, 1), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(MimeLocalizeTextW(MIME_CHARSET_BIG5, u"\u4E2D", -1, out, 8), 3);
    EXPECT_EQ(out[0], 0xA4);
    EXPECT_EQ(out[1], 0xA4);
    EXPECT_EQ(MimeLocalizeTextW(MIME_CHARSET_UTF8, u"\u00E9", -1, out, 8), 3);  // W form may ask for UTF-8
    EXPECT_EQ(out[0], 0xC3);
    // An explicit length of 2 covers both UTF-8 bytes of one Cyrillic letter, which becomes the
    // single byte F0; the zero makes the count 2.
    EXPECT_EQ(MimeLocalizeTextA(MIME_CHARSET_KOI8R, "\xD0\x9F", 2, out, 8), 2);
    EXPECT_EQ(out[0], 0xF0);
}

TEST(MimeLocalize, RefusesWhatItCannotDo)
{
    char out[8];
    struct Case {
        int charset;
        const char* text;
        uint32_t error;
    } cases[] = {
        {MIME_CHARSET_UTF8, "a", TV_ERROR_INVALID_CHARACTER_SET},
        {MIME_CHARSET_UTF16, "a", TV_ERROR_INVALID_CHARACTER_SET},
        {999, "a", TV_ERROR_INVALID_CHARACTER_SET},
        {MIME_CHARSET_ISO8859_1, "\xE4\xB8\xAD", TV_ERROR_INVALID_CHARACTER_SET},  // not in Latin-1
        {MIME_CHARSET_ISO8859_1, "\xFF", TV_ERROR_INVALID_CHARACTER_SET},          // not UTF-8
        {MIME_CHARSET_ISO8859_1, nullptr, TV_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(MimeLocalizeTextA(c.charset, c.text, -1, out, 8), -1);
        EXPECT_EQ(MimeGetLastError(), c.error);
    }
    // The W form takes UTF-8 as a target, but UTF-16 is refused here just as in the A form.
    EXPECT_EQ(MimeLocalizeTextW(MIME_CHARSET_UTF16, u"a", -1, out, 8), -1);
    EXPECT_EQ(MimeLocalizeTextA(MIME_CHARSET_ISO8859_1, "a", -1, nullptr, 8), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
}

TEST(MimeLocalize, CharsetZeroIsTheLocaleCodePage)
{
    // Code page 950 is Big5, so charset 0 must give the same A4 lead byte and count of 3 as
    // MIME_CHARSET_BIG5 does for this character.
    setenv("DORIEL_ACP", "950", 1);
    unsigned char out[8] = {};
    EXPECT_EQ(MimeLocalizeTextA(0, "\xE4\xB8\xAD", -1, out, 8), 3);
    EXPECT_EQ(out[0], 0xA4);
    unsetenv("DORIEL_ACP");
}

namespace {

class ContentType : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MimeInitializeA(0), 1);
        h = MimeCreateMessage();
    }
    // Runs even when the assertion in SetUp fails, in which case h is still INVALID_MESSAGE. The
    // message goes before the library is shut down, and the variable is cleared so that no test
    // passes its types file on to the next.
    void TearDown() override
    {
        MimeDeleteMessage(h);
        MimeUninitialize();
        unsetenv("DORIEL_MIME_TYPES");
    }
    std::pair<int, std::string> type(const std::string& name)
    {
        // The filler text shows up in the result if the call leaves the buffer alone.
        char buf[256] = "unchanged";
        int cls = MimeGetFileContentTypeA(h, name.c_str(), buf, sizeof buf);
        return {cls, buf};
    }
    int h = INVALID_MESSAGE;
    testsupport::TempDir dir;
};

using P = std::pair<int, std::string>;

}  // namespace

// ".txt" is text/plain: the first row that lists it ("message/rfc822") would send every text
// file as a message.
TEST_F(ContentType, SystemFileThenBuiltInTable_TxtIsTextPlain_DeviatesFromTheFirstRow)
{
    auto types = dir / "mime.types";
    // A row is a type followed by its extensions, separated by tabs or blanks; "dory" tests that a
    // later extension on a row counts too.
    testsupport::writeFile(types, "# comment\napplication/pdf\t\tpdf\napplication/x-doriel dorx dory\nmodel/x3d x3d\n");
    setenv("DORIEL_MIME_TYPES", types.c_str(), 1);
    EXPECT_EQ(type("C:\\docs\\report.PDF"), P(MIME_CONTENT_APPLICATION, "application/pdf"));
    EXPECT_EQ(type("/tmp/a.dory"), P(MIME_CONTENT_APPLICATION, "application/x-doriel"));
    EXPECT_EQ(type("scene.x3d"), P(MIME_CONTENT_TEXT, "text/plain"));  // class word unknown: sniffed
    EXPECT_EQ(type("photo.jpeg"), P(MIME_CONTENT_IMAGE, "image/jpeg"));  // not in the file: built-in

    // With no file at this path, the answers below come from the built-in table.
    setenv("DORIEL_MIME_TYPES", (dir / "absent").c_str(), 1);
    EXPECT_EQ(type("notes.txt"), P(MIME_CONTENT_TEXT, "text/plain"));
    EXPECT_EQ(type("mail.eml"), P(MIME_CONTENT_MESSAGE, "message/rfc822"));
    EXPECT_EQ(type("report.pdf"), P(MIME_CONTENT_APPLICATION, "application/pdf"));
    EXPECT_EQ(type("x.hlp"), P(MIME_CONTENT_APPLICATION, "application/x-mshelp"));  // first row wins
    EXPECT_EQ(type("W:scene.wrl"), P(0, "model/vrml"));  // "model" is no content class
}

TEST_F(ContentType, TheSystemFileAnswersByDefault)
{
    EXPECT_EQ(type("report.pdf"), P(MIME_CONTENT_APPLICATION, "application/pdf"));
    EXPECT_EQ(type("notes.txt"), P(MIME_CONTENT_TEXT, "text/plain"));
}

TEST_F(ContentType, MessageRegistrationsComeFirst)
{
    // Only the subtype is passed; the class supplies the word before the slash, giving
    // "image/x-special".
    EXPECT_EQ(MimeSetFileContentTypeA(h, MIME_CONTENT_IMAGE, "x-special", "pdf"), 1);
    EXPECT_EQ(type("report.PDF"), P(MIME_CONTENT_IMAGE, "image/x-special"));
    // Neither the leading dot nor the case matters, so ".PDF" names the same entry as "pdf".
    EXPECT_EQ(MimeSetFileContentTypeA(h, MIME_CONTENT_APPLICATION, "x-other", ".PDF"), 1);  // replaces
    EXPECT_EQ(type("report.pdf"), P(MIME_CONTENT_APPLICATION, "application/x-other"));
    EXPECT_EQ(MimeSetFileContentTypeA(h, 0, nullptr, "pdf"), 1);  // cleared: no type at all
    EXPECT_EQ(type("report.pdf").first, 0);
    // Clearing an extension that was never registered returns 0 without setting an error, which
    // only shows if the last error is reset first.
    MimeSetLastError(0);
    EXPECT_EQ(MimeSetFileContentTypeA(h, 0, nullptr, "xyz"), 0);
    EXPECT_EQ(MimeGetLastError(), 0u);
    // A null subtype is accepted only with class 0, where it means removal.
    EXPECT_EQ(MimeSetFileContentTypeA(h, MIME_CONTENT_TEXT, nullptr, "abc"), 0);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeSetFileContentTypeA(h, MIME_CONTENT_TEXT, "x", nullptr), 0);
    EXPECT_EQ(MimeSetFileContentTypeW(h, MIME_CONTENT_TEXT, u"x-w", u"wtx"), 1);
    char16_t buf[64];
    EXPECT_EQ(MimeGetFileContentTypeW(h, u"a.WTX", buf, 64), MIME_CONTENT_TEXT);
    EXPECT_EQ(std::u16string(buf), u"text/x-w");
}

TEST_F(ContentType, NamesWithoutExtensionAreSniffed)
{
    testsupport::writeFile(dir / "README", "Plain words,\tand lines.\r\n");
    // The literal is split because the hex escape would otherwise take the E as another digit.
    testsupport::writeFile(dir / "blob", std::string("\x7F" "ELF\x02\x01", 6));
    EXPECT_EQ(type((dir / "README").string()), P(MIME_CONTENT_TEXT, "text/plain"));
    EXPECT_EQ(type((dir / "blob").string()), P(MIME_CONTENT_APPLICATION, "application/octet-stream"));
    // A file that cannot be found still gets text/plain, not a failure.
    EXPECT_EQ(type((dir / "missing").string()), P(MIME_CONTENT_TEXT, "text/plain"));
}
