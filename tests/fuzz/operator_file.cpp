// "Login.dat" in a data folder: loaded (each size the reader knows, and any other), then every
// operator read back and a log-in tried.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "core/OperatorTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzscratch::put("Login.dat", data, size);
    OperatorTable t;
    t.SetDataFolder(QString::fromStdString(fuzzscratch::folder().string()));
    t.LoadLoginFile();
    for (int i = 0; i < OperatorTable::kOperators; ++i) {
        t.name(i);
        t.level(i);
    }
    t.find(QStringLiteral("admin"), QStringLiteral("admin"));
    return 0;
}
