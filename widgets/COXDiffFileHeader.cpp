/*
 * Puts a signature at the end of a byte buffer and, on reading, demands the same bytes before
 * moving on.
 */
#include "widgets/COXDiffFileHeader.h"

#include <cstring>

COXDiffFileHeader::COXDiffFileHeader(std::string signature) : m_signature(std::move(signature))
{
    if (m_signature.size() > kMaxSignature)
        m_signature.resize(kMaxSignature);
}

COXDiffFileHeader::~COXDiffFileHeader() = default;

void COXDiffFileHeader::WriteHeader(std::vector<uint8_t>& out) const
{
    out.insert(out.end(), m_signature.begin(), m_signature.end());
}

bool COXDiffFileHeader::ReadHeader(std::span<const uint8_t> in, size_t& pos) const
{
    const size_t n = m_signature.size();
    // Testing pos first keeps the subtraction from wrapping when pos lies beyond the end; on
    // failure pos stays unmoved.
    if (pos > in.size() || in.size() - pos < n)
        return false;
    if (n && std::memcmp(in.data() + pos, m_signature.data(), n) != 0)
        return false;
    pos += n;
    return true;
}
