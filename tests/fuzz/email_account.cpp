// "Default.email": any bytes taken as an account file, its fields read and written back.
#include <cstddef>
#include <cstdint>

#include "monitor/EmailRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    email::Record r{};
    if (!email::decodeFile(std::span<const uint8_t>(data, size), r))
        return 0;
    const email::Account a = email::Account::fromRecord(r.data());
    email::Record back{};
    a.toRecord(back.data());
    email::unscramblePassword(email::scramblePassword(a.Password));
    return 0;
}
