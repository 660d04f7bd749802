// Addresses: bare addresses from address texts (checked against Python's getaddresses for
// the common forms), the sender of a message and the recipient list.
#include "MimePeer.h"
#include "TovrinErrors.h"

using namespace mimetest;

namespace {

// One row of the table: the address text, the domain to complete it with, and the bare address
// that must come out.
struct AddressCase {
    const char* text;
    const char* domain;
    const char* expected;  // null: fails with TV_ERROR_INVALID_PARAMETER
    bool comparePython;    // a common form Python reads the same way
};

// Each row goes through the library first; rows marked for Python are gathered on the way and
// checked in a single peer run at the end, so both readers are held to the same expected text.
TEST(MimeAddress, BareAddressFromAddressTexts)
{
    const AddressCase cases[] = {
        {"john@example.com", nullptr, "john@example.com", true},
        {"  john@example.com \t", nullptr, "john@example.com", true},
        {"John Smith <john@example.com>", nullptr, "john@example.com", true},
        {"\"Smith, John\" <john@example.com>", nullptr, "john@example.com", true},
        {"\"Doe, John; Jr\" <jd@example.com> (work)", nullptr, "jd@example.com", true},
        {"jd@example.com (John Doe)", nullptr, "jd@example.com", true},
        {"(comment) jd@example.com", nullptr, "jd@example.com", true},
        {"<jd@example.com>", nullptr, "jd@example.com", true},
        {"=?utf-8?B?5byg5LiJ?= <zhang@example.com>", nullptr, "zhang@example.com", true},
        {"'jd@example.com'", nullptr, "jd@example.com", false},
        {"\"jd@example.com\"", nullptr, "jd@example.com", false},
        {"jd", "example.com", "jd@example.com", false},
        {"jd", " @example.com", "jd@example.com", false},
        {"Jane <jd>", "example.com", "jd@example.com", false},
        {"jd@example.com", "other.org", "jd@example.com", false},
        {"jd", nullptr, nullptr, false},
        {"a@.example.com", nullptr, nullptr, false},
        {"a@b@example.com", nullptr, nullptr, false},
        {"<j d@example.com>", nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
        {"   ", nullptr, nullptr, false},
    };
    std::string pythonInput;
    // Parallel to the lines of pythonInput: entry i here is line i there, so the two must grow
    // together.
    std::vector<const AddressCase*> pythonRows;
    for (const auto& c : cases) {
        // Starts as "x" so that a call that reports success without writing anything fails the
        // comparison.
        char out[256] = "x";
        // Cleared so that the code checked after a failure comes from this row and not from an
        // earlier one.
        MimeSetLastError(0);
        const int n = MimeParseAddressA(c.text, c.domain, out, sizeof out);
        if (c.expected) {
            EXPECT_EQ(n, int(strlen(c.expected))) << c.text;
            EXPECT_STREQ(out, c.expected) << c.text;
        } else {
            EXPECT_EQ(n, -1) << c.text;
            EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER) << c.text;
        }
        if (c.comparePython) {
            pythonInput += std::string(c.text) + "\n";
            pythonRows.push_back(&c);
        }
    }
    const Facts python = runPeer({"addresses"}, pythonInput);
    // The peer's answers are keyed by line position as decimal text, "0" for the first compared
    // row.
    for (size_t i = 0; i < pythonRows.size(); ++i)
        EXPECT_EQ(python.at(std::to_string(i)), pythonRows[i]->expected) << pythonRows[i]->text;
}

TEST(MimeAddress, ArgumentErrors)
{
    char out[64];
    // A size of 4 has an error code of its own; a size of 10 that is merely too short for its
    // address, further down, reports an invalid parameter instead.
    EXPECT_EQ(MimeParseAddressA("jd@example.com", nullptr, out, 4), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    // The name "jd" is accepted with a good domain in the table above, so these failures come from
    // the domain alone.
    for (const char* bad : {"a.", ".example.com", "example.com.", "ex@ample.com", "ab"}) {
        EXPECT_EQ(MimeParseAddressA("jd", bad, out, sizeof out), -1) << bad;
        EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_DOMAIN) << bad;
    }
    EXPECT_EQ(MimeParseAddressA(nullptr, nullptr, out, sizeof out), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    // The address does not fit the buffer, nor does the appended domain.
    EXPECT_EQ(MimeParseAddressA("someone.long@example.com", nullptr, out, 10), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MimeParseAddressA("someone", "example.com", out, 19), -1);
    EXPECT_EQ(MimeParseAddressA("someone", "example.com", out, 20), 19);

    char16_t wide[256];
    EXPECT_EQ(MimeParseAddressW(u"Jörg <joerg@example.com>", nullptr, wide, 256), 17);
    EXPECT_EQ(std::u16string(wide), u"joerg@example.com");
}

class MimeRecipients : public MimeTest {};

TEST_F(MimeRecipients, ToAndCcInStoredOrderWithoutBcc)
{
    // The semicolon inside the quoted name must not split the To list, although an unquoted one
    // separates addresses.
    const int h = MimeComposeMessageA("Alarm Desk <desk@example.com>",
                                      "a@example.com, \"Doe; Jane\" <jane@example.com>", "c@example.com",
                                      "s", "t", nullptr, 0, 0);
    ASSERT_NE(h, INVALID_MESSAGE);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Bcc", "hidden@example.com"), 1);

    const char* list = "a@example.com,jane@example.com,c@example.com";
    // The addresses take 13, 16 and 13 characters: 44 with two commas, 46 as a zero-separated
    // list.
    const int size = int(strlen(list)) + 2;  // zero after each address, then one more
    // A null buffer asks for a size, rounded up past the need to a multiple of 32: 46 gives 64.
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, nullptr, 0), (size / 32 + 1) * 32);
    char buf[128];
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, buf, sizeof buf), int(strlen(list)));
    EXPECT_STREQ(buf, list);
    // 45 would hold the 44 characters and a zero, but the call asks for room for the full 46.
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, buf, size - 1), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, buf, 0), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_BUFFER_TOO_SMALL);

    // The extra address comes last; pieces without an address are dropped.
    EXPECT_EQ(MimeGetAllRecipientsA(h, "hidden@example.com; nobody", buf, sizeof buf),
              int(strlen(list) + strlen(",hidden@example.com")));
    EXPECT_EQ(std::string(buf), std::string(list) + ",hidden@example.com");

    // The enumeration: each address and its zero, then one more zero.
    char raw[128];
    // Carries the capacity in and the used size out, so it is set again before each call.
    uint32_t cb = sizeof raw;
    EXPECT_EQ(MimeEnumMessageRecipientsA(h, nullptr, raw, &cb), 3);
    EXPECT_EQ(cb, uint32_t(size));
    EXPECT_EQ(std::string(raw, cb), std::string("a@example.com\0jane@example.com\0c@example.com\0\0", size));
    // The first address and its zero take 14, leaving 6 where the second needs 17.
    cb = 20;  // the second address no longer fits
    EXPECT_EQ(MimeEnumMessageRecipientsA(h, nullptr, raw, &cb), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_OUT_OF_MEMORY);
    cb = 0;
    EXPECT_EQ(MimeEnumMessageRecipientsA(h, nullptr, raw, &cb), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_PARAMETER);
    cb = 0;
    // Zero capacity is an error only with a buffer; without one the call counts and reports the
    // size needed.
    EXPECT_EQ(MimeEnumMessageRecipientsA(h, nullptr, nullptr, &cb), 3);
    EXPECT_EQ(cb, uint32_t(size));

    // The UTF-16 form, as the alert calls it: size first, then a zero-filled buffer of that size.
    const int n = MimeGetAllRecipientsW(h, nullptr, nullptr, 0);
    ASSERT_GT(n, 0);
    std::u16string wide(size_t(n), u'\0');
    EXPECT_EQ(MimeGetAllRecipientsW(h, nullptr, wide.data(), n), int(strlen(list)));
    EXPECT_EQ(std::u16string(wide.c_str()), u"a@example.com,jane@example.com,c@example.com");

    char16_t wideRaw[64];
    uint32_t units = 64;
    EXPECT_EQ(MimeEnumMessageRecipientsW(h, u"x@example.com", wideRaw, &units), 4);
    // The extra address adds 13 units and its zero; the total, 60, counts UTF-16 units, not bytes.
    EXPECT_EQ(units, uint32_t(size + 14));
    EXPECT_EQ(std::u16string(wideRaw, units),
              std::u16string(u"a@example.com\0jane@example.com\0c@example.com\0x@example.com\0\0", units));

    char sender[256];
    EXPECT_EQ(MimeGetMessageSenderA(h, sender, sizeof sender), 16);
    EXPECT_STREQ(sender, "desk@example.com");
    MimeDeleteMessage(h);
}

TEST_F(MimeRecipients, NoRecipientsAndSenderFallbacks)
{
    const int h = MimeCreateMessage();
    ASSERT_NE(h, INVALID_MESSAGE);
    // With no recipients even the size query gives 0, not a block of 32, and -1 stays reserved for
    // errors.
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, nullptr, 0), 0);
    char buf[64];
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(MimeGetMessageSenderA(h, buf, sizeof buf), 0);

    // "Sender" comes before "From"; a value with no address is passed over.
    ASSERT_EQ(MimeSetMessageHeaderA(h, "From", "From Person <from@example.com>"), 1);
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Sender", "nobody at all"), 1);
    EXPECT_EQ(MimeGetMessageSenderA(h, buf, sizeof buf), 16);
    EXPECT_STREQ(buf, "from@example.com");
    ASSERT_EQ(MimeSetMessageHeaderA(h, "Sender", "relay@example.com"), 1);
    char16_t wide[64];
    EXPECT_EQ(MimeGetMessageSenderW(h, wide, 64), 17);
    EXPECT_EQ(std::u16string(wide), u"relay@example.com");
    // Non-ASCII display names are stored encoded and still give the address.
    ASSERT_EQ(MimeSetMessageHeaderA(h, "To", "Jörg Müller <jm@example.com>"), 1);
    EXPECT_EQ(MimeGetAllRecipientsA(h, nullptr, buf, sizeof buf), 14);
    EXPECT_STREQ(buf, "jm@example.com");
    EXPECT_EQ(MimeGetAllRecipientsA(h + 7000, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(MimeGetLastError(), TV_ERROR_INVALID_HANDLE);
    MimeDeleteMessage(h);
}

}  // namespace
