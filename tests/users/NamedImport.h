#pragma once
// The card text files of the station tests that import new department and duty names: what each
// line of a station's file holds, so that the station processes and their parent agree on it.
#include "tests/common/TestSupport.h"

#include <QString>

#include <cstdio>
#include <filesystem>
#include <string>

// The names a user of a station's import file is given: ten departments of its own (every
// seventh user "Both", a name the two stations share), five second-level ones, three duties.
struct NamedLine {
    QString department1, department2, duty;
};
inline NamedLine namedLine(const QString& station, int address)
{
    return {address % 7 == 0 ? QStringLiteral("Both") : station + QStringLiteral("Dep%1").arg(address % 10),
            station + QStringLiteral("Sec%1").arg(address % 5), station + QStringLiteral("Duty%1").arg(address % 3)};
}

// A card text file of the users [first, end) of a station (address, card of site 100 + s, name,
// then namedLine's department, second-level department and duty).
inline void writeNamedImport(const std::filesystem::path& path, const std::string& station, int first, int end)
{
    std::string text = "Serial #,Card #,Name,Department,Department 2,Duty\r\n";
    char line[160];
    for (int a = first; a < end; ++a) {
        const NamedLine n = namedLine(QString::fromStdString(station), a);
        std::snprintf(line, sizeof line, "%05d,%05d:%05d,User %s,%s,%s,%s\r\n", a, 100 + (station == "B"), a,
                      station.c_str(), n.department1.toUtf8().constData(), n.department2.toUtf8().constData(),
                      n.duty.toUtf8().constData());
        text += line;
    }
    testsupport::writeFile(path, text);
}

inline constexpr const char* kNamedColumns = "0,1,2,4,19,20";  // address, card, name, department 1 and 2, duty
