// "ODBC_Connection.dat": loaded, and both accounts read back.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "core/OdbcAccountFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto path = fuzzscratch::put("ODBC_Connection.dat", data, size);
    OdbcAccountFile f;
    f.Load(QString::fromStdString(path.string()));
    for (int a : {OdbcAccountFile::UserAccount, OdbcAccountFile::AdminAccount}) {
        f.Name(a);
        f.Password(a);
    }
    // What was read, written back and read again (a seed made from an empty file is our writer's).
    if (f.Save())
        f.Load(QString::fromStdString(path.string()));
    return 0;
}
