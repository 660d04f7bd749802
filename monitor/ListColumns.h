#pragma once
// The columns of the event and report list for each view mode: header, width in pixels and
// alignment. A mode outside 0..7 has none.
#include <QString>

#include <vector>

class CMsgDoc;

struct ListColumn {
    enum Align { Left, Center, Right };
    QString header;
    int width = 0;
    Align align = Left;
};

std::vector<ListColumn> listColumns(const CMsgDoc& doc, int dutyType, bool hugeDoorGroupMode);
