// The journal of a backup run (".BackupRun.journal" of the data folder): decoded, written back
// and decoded again to the same; one that decodes is then taken by the next start's recovery on
// a scratch data folder, which may touch nothing but the backup's own files there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/FuzzScratch.h"
#include "core/DataBackup.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto j = DataBackup::Journal::decode(bytes);
    if (!j)
        return 0;  // refused whole: the start keeps it aside and touches nothing
    const auto again = DataBackup::Journal::decode(j->encode());
    if (!again || again->encode() != j->encode())
        std::abort();
    const auto path = fuzzscratch::put(".BackupRun.journal", data, size);
    (void)DataBackup::finishInterrupted(QString::fromStdString(path.parent_path().string()));
    return 0;
}
