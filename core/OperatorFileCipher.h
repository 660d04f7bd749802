#pragma once
// The log-in file's DES-CBC layer (OperatorTable). The fuzz targets install one that copies the
// bytes: the cipher reads no structure, and skipping it lets the reader around it run thousands
// of times a second.
#include <cstdint>
#include <span>

class OperatorFileCipher {
public:
    virtual ~OperatorFileCipher() = default;
    // out and in have the same size, a multiple of 8.
    virtual bool run(std::span<uint8_t> out, std::span<uint8_t> in, bool decrypt);
    static OperatorFileCipher& current();
    static void install(OperatorFileCipher* cipher);  // not owned; nullptr restores DES
};
