#pragma once
// DES and Triple DES (FIPS 46) over a buffer, in ECB, CBC, CFB and OFB chaining with an
// all-zero initialisation vector. The operator file is enciphered with it (CBC, one key).
// Every call builds its own key schedules, so calls on different threads do not interfere.
#include <cstddef>
#include <cstdint>
#include <span>

class CDES {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
    enum PadMethod { PadZero = 0, PadIso = 1, PadCount = 2 };

    CDES() = default;
    virtual ~CDES() = default;

    // Enciphers (or deciphers) the first `length` bytes of `in` into `out` (they may be the same
    // buffer). A length that is not a multiple of 8 is first padded in place inside `in` with
    // 0x80 and zero bytes, and `length` grows to the padded size; `in` and `out` must both hold
    // that many bytes. One key of 8 bytes gives DES, 16 bytes two-key and 24 bytes three-key
    // Triple DES (EDE); further key bytes are ignored. Returns 1 when done, 0 when refused:
    // a missing buffer or key, a key shorter than 8 bytes, a buffer too small for the padded
    // length, or an unknown mode. Nothing is written when the call is refused.
    static int RunDes(std::span<uint8_t> out, std::span<uint8_t> in, size_t& length, std::span<const uint8_t> key,
                      bool decrypt, int mode);

    // Copies `length` bytes of `in` into `out` padded to the next multiple of 8 (nothing is
    // added when the length already is one) and updates `length`. False when `out` has no room.
    static bool Pad(std::span<uint8_t> out, std::span<const uint8_t> in, size_t& length, PadMethod method);

    // CBC message authentication code: the data padded with 0x80 and zeros, chained through
    // DES with the first key, the last block through the full key. False on a refused key.
    static bool CbcMac(uint8_t mac[8], std::span<const uint8_t> data, std::span<const uint8_t> key);
};

// The key array of the operator file; only the first 8 bytes form the DES key.
extern const uint8_t kOperatorFileKey[16];
