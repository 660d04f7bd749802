#pragma once
// The signature that opens a difference file ("BinDiff0001" unless a caller chooses another):
// its characters as single bytes, no terminator.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class COXDiffFileHeader {
public:
    static constexpr size_t kMaxSignature = 255;

    explicit COXDiffFileHeader(std::string signature = "BinDiff0001");
    COXDiffFileHeader(const COXDiffFileHeader&) = default;
    COXDiffFileHeader& operator=(const COXDiffFileHeader&) = default;
    virtual ~COXDiffFileHeader();

    const std::string& signature() const { return m_signature; }
    size_t size() const { return m_signature.size(); }

    // Appends the signature.
    virtual void WriteHeader(std::vector<uint8_t>& out) const;
    // Reads the signature at pos and moves past it; false when the bytes are missing or differ.
    virtual bool ReadHeader(std::span<const uint8_t> in, size_t& pos) const;

private:
    std::string m_signature;
};
