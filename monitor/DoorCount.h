#pragma once
// The day's passages through the counting doors (doors whose name begins with "@"), kept in the
// data folder's "<yyyymmdd>cnt.txt" as one line "%05d %05d %05d": all of them, those of users
// below address 200, and those of users from 200 on.
#include <QString>

struct DoorCounts {
    unsigned total = 0, low = 0, high = 0;

    // One passage of the user at that address.
    void add(int userAddress)
    {
        ++total;
        ++(userAddress < 200 ? low : high);
    }
    bool empty() const { return total == 0 && low == 0 && high == 0; }

    // The counts of a count file's first line (zeros where it holds none).
    static DoorCounts parse(const QByteArray& bytes);
    QByteArray line() const;
};

namespace doorcount {

// The file's counts plus more, written through the store-file layer as a whole new file: a kill
// or a full disk leaves the old counts or the new, never a day started again at 1; counts another
// station added meanwhile are added to, not replaced (the file is compared under its lock). False with
// *error (an errno value) when the file could not be written, or is there and could not be read
// (it is then left as it is); the caller tells the operator.
bool add(const QString& path, const DoorCounts& more, int* error);

}  // namespace doorcount
