// An attendance parameter file of any length: what it gives must write a file of the fixed
// size that reads back as itself.
#include "attendance/TimeAttParamFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TimeAttParams p;
    TimeAttParamFile::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), p);
    const QByteArray bytes = TimeAttParamFile::encode(p);
    if (bytes.size() != TimeAttParamFile::kSize)
        std::abort();
    TimeAttParams back;
    TimeAttParamFile::decode(bytes, back);
    if (TimeAttParamFile::encode(back) != bytes)
        std::abort();
    return 0;
}
