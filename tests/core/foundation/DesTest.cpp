/*
 * Checks CDES against published vectors, against the openssl command and against its own inverse.
 * Most tests pass data through RunDes, which takes an output and an input buffer, a length that it
 * may raise to the padded size, a key, a direction and a chaining mode, and returns 1 or 0. The
 * same buffer may serve as input and output. Further tests cover padding, refused arguments, the
 * MAC and calls from two threads. The comparisons with openssl need that program and its legacy
 * provider on the machine.
 */
#include "core/CDES.h"

#include "tests/common/TestSupport.h"
#include "core/TextConvert.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string& hex)
{
    const QByteArray b = HexToBytes(hex);
    return {b.begin(), b.end()};
}

std::string hex(const uint8_t* p, size_t n) { return BytesToHex(std::span(p, n), false); }

// The seed fixes the sequence, so a failing run can be repeated with the same bytes; only the low
// eight bits of each number are kept.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Runs `openssl enc` over the data with the legacy provider (single DES lives there).
std::string openssl(const std::string& cipher, bool decrypt, const std::vector<uint8_t>& data, const std::string& keyHex)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "in.bin", std::string(data.begin(), data.end()));
    // With -nopad openssl adds and strips nothing, so the data must already be a multiple of 8
    // bytes for the block modes, and the outputs can be compared byte for byte.
    std::vector<std::string> argv = {"openssl", "enc", "-" + cipher, "-nopad", "-provider", "legacy", "-provider",
                                     "default", "-K", keyHex, "-in", (dir / "in.bin").string(), "-out",
                                     (dir / "out.bin").string()};
    // ECB does not chain blocks and takes no IV. The other modes need one given here, because -K
    // supplies a raw key and no password from which an IV could be derived.
    if (cipher.find("ecb") == std::string::npos)
        argv.insert(argv.end(), {"-iv", "0000000000000000"});
    if (decrypt)
        argv.push_back("-d");
    auto r = testsupport::run(argv);
    // A failure is recorded but does not end the test, so the caller still goes on to compare
    // whatever was read.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return testsupport::readFile(dir / "out.bin");
}

}  // namespace

TEST(Des, KnownAnswerVectors)
{
    // FIPS 81 / NIST SP 800-17 and the classic worked example.
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // variable plaintext
        {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},  // variable key
        {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
        {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},  // permutation operation
        {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},  // substitution table
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    };
    for (const auto& c : cases) {
        auto key = bytes(c.key);
        auto data = bytes(c.plain);
        size_t len = 8;
        // Enciphers in place and then deciphers the result in place, so each vector is checked in
        // both directions.
        ASSERT_EQ(CDES::RunDes(data, data, len, key, false, CDES::ECB), 1);
        EXPECT_EQ(hex(data.data(), 8), c.cipher) << c.key;
        ASSERT_EQ(CDES::RunDes(data, data, len, key, true, CDES::ECB), 1);
        EXPECT_EQ(hex(data.data(), 8), c.plain) << c.key;
    }
}

// Runs both directions against openssl on 1100 blocks, once in place and once between separate
// buffers.
TEST(Des, OperatorFileBlockAgreesWithOpenssl)
{
    const std::string keyHex = hex(kOperatorFileKey, 8);
    const auto plain = randomBytes(8800, 7);
    const std::span<const uint8_t> key(kOperatorFileKey, 16);

    // Ours enciphers in place, openssl deciphers.
    auto buf = plain;
    size_t len = buf.size();
    // Only the first 8 of the 16 key bytes are passed, which selects single DES and matches the 8
    // bytes in keyHex.
    ASSERT_EQ(CDES::RunDes(buf, buf, len, key.first(8), false, CDES::CBC), 1);
    EXPECT_EQ(len, 8800u);  // a multiple of 8 gets no padding
    EXPECT_EQ(openssl("des-cbc", true, buf, keyHex), std::string(plain.begin(), plain.end()));

    // openssl enciphers, ours deciphers into another buffer.
    const std::string theirs = openssl("des-cbc", false, plain, keyHex);
    // The two ciphertexts must be identical, which is stricter than each side being able to read
    // the other.
    ASSERT_EQ(theirs, std::string(buf.begin(), buf.end()));
    std::vector<uint8_t> in(theirs.begin(), theirs.end()), out(in.size());
    len = in.size();
    ASSERT_EQ(CDES::RunDes(out, in, len, key.first(8), true, CDES::CBC), 1);
    EXPECT_EQ(out, plain);
}

// The key length chooses the cipher: 8 bytes for single DES, 16 for triple DES with two keys, 24
// for three. The 64 bytes of data make eight blocks, enough for a chaining error to show.
TEST(Des, TripleDesAndOtherChainingAgreeWithOpenssl)
{
    const auto plain = randomBytes(64, 11);
    const auto key24 = randomBytes(24, 12);
    const std::string k16 = hex(key24.data(), 16), k24 = hex(key24.data(), 24), k8 = hex(key24.data(), 8);
    struct Case {
        const char* cipher;
        size_t keyLen;
        int mode;
    } cases[] = {
        {"des-ede-ecb", 16, CDES::ECB},  {"des-ede-cbc", 16, CDES::CBC}, {"des-ede3-ecb", 24, CDES::ECB},
        {"des-ede3-cbc", 24, CDES::CBC}, {"des-cfb", 8, CDES::CFB},      {"des-ofb", 8, CDES::OFB},
    };
    for (const auto& c : cases) {
        const std::string keyHex = c.keyLen == 8 ? k8 : c.keyLen == 16 ? k16 : k24;
        auto buf = plain;
        size_t len = buf.size();
        ASSERT_EQ(CDES::RunDes(buf, buf, len, std::span(key24.data(), c.keyLen), false, c.mode), 1);
        EXPECT_EQ(std::string(buf.begin(), buf.end()), openssl(c.cipher, false, plain, keyHex)) << c.cipher;
        ASSERT_EQ(CDES::RunDes(buf, buf, len, std::span(key24.data(), c.keyLen), true, c.mode), 1);
        EXPECT_EQ(buf, plain) << c.cipher;
    }
}

// An input of 13 bytes is padded to 16 within the input buffer itself, so the caller must leave
// room there as well as in the output.
TEST(Des, OddLengthIsPaddedInsideTheCallersBuffer)
{
    const auto key = bytes("5E21C80B973AF462");
    // Exactly 16 bytes on the heap: AddressSanitizer catches any write past them.
    std::unique_ptr<uint8_t[]> in(new uint8_t[16]);
    for (int i = 0; i < 13; ++i)
        in[i] = uint8_t('a' + i);
    std::unique_ptr<uint8_t[]> out(new uint8_t[16]);
    size_t len = 13;
    ASSERT_EQ(CDES::RunDes({out.get(), 16}, {in.get(), 16}, len, key, false, CDES::CBC), 1);
    EXPECT_EQ(len, 16u);
    // The padding is the byte 80 followed by zeros, and it remains in the input after the call.
    EXPECT_EQ(hex(in.get() + 13, 3), "800000");
    size_t back = 16;
    ASSERT_EQ(CDES::RunDes({out.get(), 16}, {out.get(), 16}, back, key, true, CDES::CBC), 1);
    // Deciphering does not strip the padding: all 16 bytes come back, the 13 letters and the three
    // added ones.
    EXPECT_EQ(std::memcmp(out.get(), in.get(), 16), 0);

    // No room for the padding: refused, and nothing written.
    std::unique_ptr<uint8_t[]> tight(new uint8_t[13]);
    std::memset(tight.get(), 0x55, 13);
    len = 13;
    // The output has room for 16 bytes, so it is the 13-byte input buffer that causes the refusal.
    // Length and content must stay unchanged.
    EXPECT_EQ(CDES::RunDes({out.get(), 16}, {tight.get(), 13}, len, key, false, CDES::ECB), 0);
    EXPECT_EQ(len, 13u);
    EXPECT_EQ(tight[12], 0x55);
    len = 13;
    // The opposite case: the input can be padded to 16, but the output holds only 8.
    EXPECT_EQ(CDES::RunDes({out.get(), 8}, {in.get(), 16}, len, key, false, CDES::ECB), 0);

    // Below one block after padding there is nothing to do.
    size_t zero = 0;
    EXPECT_EQ(CDES::RunDes({out.get(), 16}, {in.get(), 16}, zero, key, false, CDES::ECB), 1);
}

// Each call has one bad argument: a 7-byte key, an empty key, an empty output, and a mode on
// either side of the known ones. All must return 0 and leave the data alone.
TEST(Des, RefusesShortKeysMissingBuffersAndUnknownModes)
{
    auto data = randomBytes(16, 3);
    const auto before = data;
    const auto key = randomBytes(8, 4);
    size_t len = 16;
    EXPECT_EQ(CDES::RunDes(data, data, len, std::span(key.data(), 7), false, CDES::ECB), 0);
    EXPECT_EQ(CDES::RunDes(data, data, len, {}, false, CDES::ECB), 0);
    EXPECT_EQ(CDES::RunDes({}, data, len, key, false, CDES::ECB), 0);
    EXPECT_EQ(CDES::RunDes(data, data, len, key, false, 4), 0);
    EXPECT_EQ(CDES::RunDes(data, data, len, key, false, -1), 0);
    EXPECT_EQ(data, before);
}

// Two threads encipher the same data under different keys; any working state shared between calls
// would mix their results.
TEST(Des, ConcurrentCallsWithDifferentKeysDoNotMix)
{
    const auto plain = randomBytes(8800, 5);
    auto work = [&](unsigned seed, std::vector<uint8_t>& result) {
        const auto key = randomBytes(8, seed);
        std::vector<uint8_t> expect = plain;
        size_t len = expect.size();
        CDES::RunDes(expect, expect, len, key, false, CDES::CBC);
        for (int i = 0; i < 30; ++i) {
            result = plain;
            CDES::RunDes(result, result, len, key, false, CDES::CBC);
            // Leaves the wrong bytes in result, so the comparison after the joins fails.
            if (result != expect)
                return;
        }
        result = expect;
    };
    std::vector<uint8_t> a, b;
    std::thread t1(work, 100, std::ref(a)), t2(work, 200, std::ref(b));
    t1.join();
    t2.join();
    // The expected value is computed again once both threads have ended, since the one made inside
    // a thread could itself have been disturbed.
    for (auto [seed, got] : {std::pair{100u, &a}, std::pair{200u, &b}}) {
        auto expect = plain;
        size_t len = expect.size();
        CDES::RunDes(expect, expect, len, randomBytes(8, seed), false, CDES::CBC);
        EXPECT_EQ(*got, expect);
    }
}

// Shows the three paddings on five bytes: zeros, 80 followed by zeros, and the number of added
// bytes repeated, here 03 three times.
TEST(Des, PaddingAndMac)
{
    const uint8_t in[5] = {1, 2, 3, 4, 5};
    uint8_t out[8];
    struct Case {
        CDES::PadMethod m;
        const char* hex;
    } cases[] = {{CDES::PadZero, "0102030405000000"}, {CDES::PadIso, "0102030405800000"},
                 {CDES::PadCount, "0102030405030303"}};
    for (const auto& c : cases) {
        size_t len = 5;
        ASSERT_TRUE(CDES::Pad(out, in, len, c.m));
        EXPECT_EQ(len, 8u);
        EXPECT_EQ(hex(out, 8), c.hex);
    }
    size_t len = 5;
    // Eight bytes are needed after padding, so an output of seven is refused.
    EXPECT_FALSE(CDES::Pad(std::span(out, 7), in, len, CDES::PadIso));

    // With one key the MAC is the last block of the CBC cipher of the padded data.
    const auto data = randomBytes(21, 9);
    const auto key = randomBytes(8, 10);
    uint8_t mac[8];
    ASSERT_TRUE(CDES::CbcMac(mac, data, key));
    auto padded = data;
    // Repeats by hand the padding CbcMac applies: 21 bytes, one 80 and two zeros make 24.
    padded.push_back(0x80);
    padded.resize(24, 0);
    const std::string cbc = openssl("des-cbc", false, padded, hex(key.data(), 8));
    // Offset 16 is the start of the last of the three blocks.
    EXPECT_EQ(hex(mac, 8), hex(reinterpret_cast<const uint8_t*>(cbc.data()) + 16, 8));
}
