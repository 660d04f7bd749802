/*
 * Turns user records into padded text columns and reads such lines back into values that stay
 * empty when they cannot be read. A Format carries the column order, titles, separator and card
 * number form; the header, the record lines and the line reader walk the same columns array, so a
 * line has to be read with the order and separator it was written with. Widths and read limits
 * come from one table indexed by Kind. Door sets travel apart, in lines beginning with "#", whose
 * writer and reader are static and need no settings.
 */
#include "users/CardTextFormat.h"

#include "core/SettingsKeys.h"

namespace cardtext {

namespace {

// Indexed directly by Kind, so the rows must stay in the order of the enum; a row moved or
// inserted alone would give every kind after it a wrong title, width and limit.
const std::array<KindInfo, kKinds> kKindTable = {{
    {'A', "A : Serial Number", "Serial #", "Addres", 6, 0},
    {'B', "B : Card Site Code", "Card #", "Card #", 11, 0},
    {'C', "C : User Name", "Name", "Name", 30, 198},
    {'D', "D : P.I.N. Code", "PIN", "PIN", 6, 0},
    {'E', "E : Department (1)", "Dep.", "Dep.(1)", 16, 48},
    {'F', "F : Door Group", "Group", "Group", 6, 0},
    {'G', "G : Time Zone", "Zone", "Zone", 6, 0},
    {'H', "H : Employ ID", "UserID", "UserID", 12, 48},
    {'I', "I  : Car ID Number", "Car #", "Car #", 16, 48},
    {'J', "J : Access Level", "Level", "Level", 6, 0},
    {'K', "K : Begin Date (yyyymmdd)", "Begin", "Begin", 10, 0},
    {'L', "L : Expiry Date (yyyymmdd)", "Expiry", "Expiry", 10, 0},
    {'M', "M : Skip", "", "", 0, 0},
    {'N', "N : Alias", "Alias", "Alias", 20, 198},
    {'O', "O : VISA ID Number", "VISA_ID", "VISA_ID", 20, 198},
    {'P', "P : Address", "Address", "Address", 40, 198},
    {'Q', "Q : Telephone Number (1)", "TEL#1", "TEL#1", 20, 198},
    {'R', "R : Telephone Number (2)", "TEL#2", "TEL#2", 20, 198},
    {'S', "S : Birthday  (yyyymmdd)", "Birthday", "Birthday", 10, 0},
    {'T', "T : Department (2)", "Dep. (2)", "Dep.(2)", 10, 198},
    {'U', "U : Duty Group", "Duty Group", "Duty Group", 10, 198},
    {'V', "V : Anti-pass-back", "APB", "APB", 4, 8},
    {'W', "W : Access Mode", "Mode", "Mode", 6, 0},
}};

// Pads on the right and never cuts: a text longer than the width goes out whole and pushes the
// rest of its line to the right. The reader goes by separators, not by positions.
QString pad(const QString& s, int width)
{
    return s.size() >= width ? s : s + QString(width - s.size(), QLatin1Char(' '));
}

bool isWhite(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

QString ymd(int y, int m, int d) { return QString::asprintf("%04d%02d%02d", y, m, d); }

// scanf-like reading of one number at pos within [pos, end): leading white space skipped, an
// optional sign, at most `width` characters (sign included; 0 = no limit). Advances pos.
std::optional<int64_t> scanNumber(const QString& s, qsizetype& pos, qsizetype end, int width = 0)
{
    while (pos < end && isWhite(s[pos]))
        ++pos;
    qsizetype p = pos;
    bool neg = false;
    int used = 0;
    if (p < end && (s[p] == QLatin1Char('-') || s[p] == QLatin1Char('+'))) {
        neg = s[p] == QLatin1Char('-');
        ++p;
        ++used;
    }
    int64_t v = 0;
    int digits = 0;
    // The test below 128 is needed because isDigit also accepts the digits of other scripts, which
    // the subtraction of '0' would turn into wrong values.
    while (p < end && s[p].isDigit() && s[p].unicode() < 128 && (width == 0 || used < width)) {
        // Stops the value from growing once it has 14 digits, so a long run cannot overflow. The
        // remaining digits are still consumed, and the value stays far above the ranges the
        // callers accept, so it is refused rather than wrapped.
        if (v < 10'000'000'000'000LL)
            v = v * 10 + (s[p].unicode() - '0');
        ++p;
        ++used;
        ++digits;
    }
    // Without a digit pos is not moved past a sign, only past the white space skipped above.
    if (!digits)
        return std::nullopt;
    pos = p;
    return neg ? -v : v;
}

// Splits by width: "20240315" gives 2024, then 03, then 15. Nothing here checks that the date
// exists; the import replaces an impossible one by its default.
std::optional<Date> scanDate(const QString& s, qsizetype pos, qsizetype end)
{
    const auto y = scanNumber(s, pos, end, 4);
    if (!y)
        return std::nullopt;
    const auto m = scanNumber(s, pos, end, 2);
    if (!m)
        return std::nullopt;
    const auto d = scanNumber(s, pos, end, 2);
    if (!d)
        return std::nullopt;
    return Date{int(*y), int(*m), int(*d)};
}

// An empty or outside value becomes empty. The upper limit must itself fit an int, or the cast
// would change the number.
std::optional<int> inRange(std::optional<int64_t> v, int64_t lo, int64_t hi)
{
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return int(*v);
}

}  // namespace

const std::array<KindInfo, kKinds>& kinds() { return kKindTable; }

QChar separatorFor(int space)
{
    switch (space) {
    case 1: return QLatin1Char(',');
    case 2: return QLatin1Char(';');
    case 3: return QLatin1Char('\t');
    default: return QLatin1Char(' ');
    }
}

bool Line::any() const
{
    // cardCode and dateLimits are not asked, as parseLine sets them only together with siteCode
    // and expiry.
    return address || siteCode || pin || doorGroup || zone || level || name || employeeNo || carPlate || alias ||
           citizen || postal || tel1 || tel2 || department1 || department2 || duty || antiPassback || begin || expiry ||
           birthday || accessBits;
}

Format Format::defaults()
{
    Format f;
    // Slot i holds kind i, so the 17 slots run from Address to Tel1 and include Skip (12), which
    // leaves 16 real columns.
    for (int i = 0; i < kFileSlots; ++i)
        f.columns[size_t(i)] = i;
    for (int k = 0; k < kKinds; ++k)
        f.titles[size_t(k)] = QString::fromLatin1(kKindTable[size_t(k)].exportTitle);
    return f;
}

Format Format::fromProfile()
{
    Format f = defaults();
    for (int i = 0; i < kFileSlots; ++i) {
        const int k = settings::kCardTextOrder[size_t(i)].get();
        // A kind outside the table is no column.
        f.columns[size_t(i)] = (k >= 0 && k < kKinds) ? k : Skip;
    }
    // A title that is not stored keeps the default set above. Skip is passed over because it never
    // has a column to name.
    for (int k = 0; k < kKinds; ++k)
        if (k != Skip)
            f.titles[size_t(k)] = settings::kCardTextTitle[size_t(k)].getOr(f.titles[size_t(k)]);
    f.separator = separatorFor(settings::kCardTextSpace.get());
    f.abaNum = settings::kAbaNum.get() != 0;
    return f;
}

bool Format::hasKind(int kind) const { return std::find(columns.begin(), columns.end(), kind) != columns.end(); }

QString Format::headerLine() const
{
    QString out;
    for (int k : columns) {
        if (k == Skip)
            continue;
        const QString t = titles[size_t(k)];
        // The postal title is framed, which makes it 44 characters wide: 40 and two on each side.
        if (k == Postal)
            out += QStringLiteral("_<") + pad(t, 40) + QStringLiteral(">_");
        else
            out += pad(t, kKindTable[size_t(k)].headerWidth);
        out += separator;
    }
    // Removes the separator after the last column. The test covers a format whose slots are all
    // Skip, where there is none to remove.
    if (!out.isEmpty())
        out.chop(1);
    return out + QStringLiteral("\r\n");
}

QString Format::exportValue(int kind, int address, const UserRecord& r, const Names& names) const
{
    auto text = [&r](size_t off, size_t chars) { return r.text(off, chars); };
    auto depName = [](const DepartmentNames* list, int n) {
        // A number past the list has no name (rather than bytes after it).
        return (list && n >= 0 && n < DepartmentNames::kSlots) ? list->name(n) : QString();
    };
    const uint8_t access = r.u8(UserRecord::Access);
    switch (kind) {
    case Address: return QString::asprintf("%05d ", address);
    case Card:
        // One decimal number, site * 65536 + card: site 12 and card 345 give 786777, right-aligned
        // in ten places. The largest, 4294967295, fills the ten places exactly.
        if (abaNum)
            return QString::asprintf("%10lu", (unsigned long)(uint32_t(r.siteCode()) * 65536u + r.cardCode()));
        return QString::asprintf("%05d:%05d", r.siteCode(), r.cardCode());
    case Name: return pad(text(UserRecord::Name, UserRecord::NameChars), 30);
    case Pin: {
        const uint32_t p32 = r.u32(UserRecord::Pin32);
        const uint16_t p16 = r.u16(UserRecord::Pin16);
        // The long PIN counts only if its low 16 bits agree with the short one: 123456 needs a
        // short PIN of 57920 and gives "00123456". Otherwise the short PIN is written. The import
        // stores both from one number, so they agree.
        if (p32 > 9999 && uint16_t(p32) == p16)
            return QString::asprintf("%08u  ", p32);
        return QString::asprintf("%04u  ", unsigned(p16));
    }
    case Department1: return pad(depName(names.first, r.department1()), 16);
    case DoorGroup: return QString::asprintf("%03d   ", r.u8(UserRecord::DoorGroup));
    case Zone: return QString::asprintf("%02d    ", r.u8(UserRecord::TimeZone));
    case EmployeeNo: return pad(text(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars), 12);
    case CarPlate: return pad(text(UserRecord::CarPlate, UserRecord::CarPlateChars), 16);
    case Level: return QString::asprintf("%02d    ", r.u8(UserRecord::Level));
    case Begin:
        return ymd(r.u16(UserRecord::BeginYear), r.u8(UserRecord::BeginMonth), r.u8(UserRecord::BeginDay)) +
               QStringLiteral("  ");
    case Expiry:
        // The letter follows the day without a gap, as in "20991201Y", and parseLine looks for it
        // exactly there. It shows the same access bit as the D of the access mode.
        return ymd(r.u16(UserRecord::EndYear), r.u8(UserRecord::EndMonth), r.u8(UserRecord::EndDay)) +
               QLatin1Char((access & 0x04) ? 'Y' : 'N') + QLatin1Char(' ');
    case Skip: return QString();
    case Alias: return pad(text(UserRecord::Alias, UserRecord::AliasChars), 20);
    case Citizen: return pad(text(UserRecord::Citizen, UserRecord::CitizenChars), 20);
    case Postal: return pad(text(UserRecord::PostalAddress, UserRecord::PostalAddressChars), 40);
    case Tel1: return pad(text(UserRecord::Tel1, UserRecord::TelChars), 20);
    case Tel2: return pad(text(UserRecord::Tel2, UserRecord::TelChars), 20);
    case Birthday:
        return ymd(r.u16(UserRecord::BirthYear), r.u8(UserRecord::BirthMonth), r.u8(UserRecord::BirthDay)) +
               QStringLiteral("  ");
    case Department2: return pad(depName(names.second, r.department2()), 16);
    case Duty: {
        const int d = r.u8(UserRecord::DutyGroup);
        // The number comes from the record and may lie past the list; such a user gets a blank
        // column instead of a read out of bounds.
        return pad((names.duty && d < 50 && d < names.duty->size()) ? names.duty->at(d) : QString(), 16);
    }
    case AntiPassback: return QString(QLatin1Char(r.u8(UserRecord::AntiPassback) ? 'A' : 'U'));
    case AccessMode: {
        auto bit = [access](int b, char c) { return QLatin1Char((access >> b) & 1 ? c : 'x'); };
        // The two mode bits as a digit, then a letter or x for bits 5 to 2: 0xB4 gives "2GFxD".
        // Bits 0 and 1 are not written, and the import keeps those of the stored record.
        return QString::number(access >> 6) + bit(5, 'G') + bit(4, 'F') + bit(3, 'T') + bit(2, 'D');
    }
    default: return QString();
    }
}

QString Format::recordLine(int address, const UserRecord& r, const Names& names) const
{
    QString out;
    for (int i = 0; i < kFileSlots; ++i) {
        const int k = columns[size_t(i)];
        if (k == Skip)
            continue;
        QString field = exportValue(k, address, r, names);
        // A field whose last visible character is the separator would split the column.
        qsizetype last = field.size() - 1;
        while (last >= 0 && isWhite(field[last]))
            --last;
        // Takes effect for comma and semicolon only, since a space or tab is white space and was
        // passed over above. With a comma, "Lee," becomes "Lee_".
        if (last >= 0 && field[last] == separator)
            field[last] = QLatin1Char('_');
        out += field;
        // Goes by slot, not by column: when the last slot is Skip, the separator of the column
        // before it stays at the line's end.
        if (i != kFileSlots - 1)
            out += separator;
    }
    return out + QStringLiteral("\r\n");
}

// Area 2 with doors 5 and 9 in zone 1 gives "#002,5=1,9=1,". An area without doors gives no line,
// so an empty set gives an empty list.
QStringList Format::doorSetLines(const UserDoorGroupSet& set)
{
    QStringList out;
    for (int a = 0; a < 16; ++a) {
        QString line;
        int inLine = 0;
        for (int d = 0; d < 256; ++d) {
            if (!set.door(a, d))
                continue;
            if (inLine == 0)
                line = QString::asprintf("#%03d,", a);
            line += QString::asprintf("%d=%d,", d, set.zone(a, d));
            // A full line is closed here and the next door starts another with the area repeated,
            // so each line can be read alone. With three-digit numbers 32 pairs take 261
            // characters, within the 499 the import reads of a line.
            if (++inLine == 32) {
                out << line + QStringLiteral("\r\n");
                inLine = 0;
            }
        }
        if (inLine)
            out << line + QStringLiteral("\r\n");
    }
    return out;
}

// Walks the columns in file order; pos is the start of the current field. A field that is missing
// or malformed leaves its value empty and does not stop the columns after it, and the import then
// keeps what the record held.
Line Format::parseLine(const QString& s) const
{
    Line L;
    qsizetype pos = 0;
    const qsizetype n = s.size();
    // The field's end: the next separator, line end or the end of the line.
    auto fieldEnd = [&](qsizetype from) {
        qsizetype e = from;
        while (e < n && s[e] != separator && s[e] != QLatin1Char('\r') && s[e] != QLatin1Char('\n'))
            ++e;
        return e;
    };
    for (int i = 0; i < kFileSlots; ++i) {
        const int k = columns[size_t(i)];
        if (k == Skip)
            continue;
        const qsizetype end = fieldEnd(pos);
        // A limit of 0 marks the columns read as numbers or dates; they get no text and are
        // scanned from pos in the switch.
        const int limit = kKindTable[size_t(k)].readLimit;
        std::optional<QString> text;
        if (limit > 0 && pos < n) {
            QString t = s.mid(pos, std::min<qsizetype>(end - pos, limit));
            while (!t.isEmpty() && t.back() == QLatin1Char(' '))
                t.chop(1);
            // A column of nothing but spaces counts as not read, so a blank in the file does not
            // erase a stored text.
            if (!t.isEmpty())
                text = t;
        }
        // The scanners advance this copy. The step to the next column starts from pos, so it does
        // not depend on how much of the field was understood.
        qsizetype p = pos;
        switch (k) {
        case Address: L.address = inRange(scanNumber(s, p, end), 0, 0x7fffffff); break;
        case Card:
            if (abaNum) {
                const auto v = scanNumber(s, p, end, 10);
                if (v && *v >= 0 && *v <= 0xFFFFFFFFLL) {
                    // Undoes the export's sum: 786777 / 65536 is 12, the site, and the remainder
                    // 345 is the card.
                    L.siteCode = uint16_t(*v / 65536);
                    L.cardCode = uint16_t(*v % 65536);
                }
            } else {
                const auto site = inRange(scanNumber(s, p, end, 5), 0, 65535);
                // Both numbers and the colon between them are required. The codes are set only
                // after the second number is read, so a site never stands without its card.
                if (site && p < end && s[p] == QLatin1Char(':')) {
                    ++p;
                    const auto card = inRange(scanNumber(s, p, end, 5), 0, 65535);
                    if (card) {
                        L.siteCode = uint16_t(*site);
                        L.cardCode = uint16_t(*card);
                    }
                }
            }
            break;
        case Pin:
            // The upper limit is the largest number the eight digits of the export can show.
            if (const auto v = inRange(scanNumber(s, p, end), 0, 99'999'999))
                L.pin = uint32_t(*v);
            break;
        case DoorGroup: L.doorGroup = inRange(scanNumber(s, p, end), 0, 255); break;
        case Zone: L.zone = inRange(scanNumber(s, p, end), 0, 63); break;
        case Level: L.level = inRange(scanNumber(s, p, end), 0, 63); break;
        case Begin: L.begin = scanDate(s, p, end); break;
        case Expiry: {
            // Read here rather than by scanDate, which takes its position by value and could not
            // tell where the day ended; the letter is expected at that place.
            qsizetype q = p;
            const auto y = scanNumber(s, q, end, 4);
            const auto m = y ? scanNumber(s, q, end, 2) : std::nullopt;
            const auto d = m ? scanNumber(s, q, end, 2) : std::nullopt;
            if (d) {
                L.expiry = Date{int(*y), int(*m), int(*d)};
                // Set whenever the expiry is, to false for any character but Y or at the line's
                // end. The import relies on this and reads it without asking whether it is there.
                L.dateLimits = q < n && s[q] == QLatin1Char('Y');
            }
            break;
        }
        case Birthday: L.birthday = scanDate(s, p, end); break;
        case AccessMode: {
            const auto mode = inRange(scanNumber(s, p, end), 0, 3);
            if (!mode)
                break;
            // Gives a null character past the line's end, so a shortened field reads as flags not
            // set.
            auto at = [&](qsizetype i) { return i < n ? s[i] : QChar(); };
            uint8_t bits = uint8_t(*mode << 6);
            const QChar c1 = at(p);
            if (c1 == QLatin1Char('G'))
                bits |= 0x20;
            // The flags are read by position, and only if the first place holds G or x. A bare
            // digit thus sets the mode and clears all four flags; "2GFxD" gives 0x80 + 0x20 + 0x10
            // + 0x04 = 0xB4.
            if (c1 == QLatin1Char('G') || c1 == QLatin1Char('x')) {
                if (at(p + 1) == QLatin1Char('F'))
                    bits |= 0x10;
                if (at(p + 2) == QLatin1Char('T'))
                    bits |= 0x08;
                if (at(p + 3) == QLatin1Char('D'))
                    bits |= 0x04;
            }
            L.accessBits = bits;
            break;
        }
        case Name: L.name = text; break;
        case Department1: L.department1 = text; break;
        case EmployeeNo: L.employeeNo = text; break;
        case CarPlate: L.carPlate = text; break;
        case Alias: L.alias = text; break;
        case Citizen: L.citizen = text; break;
        case Postal: L.postal = text; break;
        case Tel1: L.tel1 = text; break;
        case Tel2: L.tel2 = text; break;
        case Department2: L.department2 = text; break;
        case Duty: L.duty = text; break;
        case AntiPassback: L.antiPassback = text; break;
        default: break;
        }
        // Past the next separator (searched over the whole line), then past spaces.
        const qsizetype sep = s.indexOf(separator, pos);
        // Without another separator pos goes to the end, and the remaining columns are read as
        // empty.
        pos = sep < 0 ? n : sep + 1;
        // Skips padding, so with a space as separator a run of spaces counts as one: after "00042
        // " the next field starts at its first character. With a comma, a blank column ends up at
        // its own comma and keeps its place.
        while (pos < n && s[pos] == QLatin1Char(' '))
            ++pos;
    }
    return L;
}

// Adds to the set it is given: doors already in it stay, and a door named twice keeps the last
// zone. "#002,5=1,9=1," gives the runs 2, 5, 1, 9, 1, hence two pairs applied in area 2.
int Format::parseDoorSetLine(const QString& s, UserDoorGroupSet& set)
{
    if (!s.startsWith(QLatin1Char('#')))
        return 0;
    std::vector<int64_t> runs;
    qsizetype i = 1;
    while (i < s.size()) {
        if (s[i].unicode() >= '0' && s[i].unicode() <= '9') {
            int64_t v = 0;
            while (i < s.size() && s[i].unicode() >= '0' && s[i].unicode() <= '9') {
                // Bounds the value against overflow; a longer run stays far above 255 and its pair
                // is dropped below.
                if (v < 1'000'000'000)
                    v = v * 10 + (s[i].unicode() - '0');
                ++i;
            }
            runs.push_back(v);
        } else {
            // Any other character only ends a run, so the commas and equals signs are not checked
            // and a minus sign is ignored.
            ++i;
        }
    }
    if (runs.empty() || runs[0] > 15)
        return 0;
    const int area = int(runs[0]);
    int applied = 0;
    // Pairs start after the area. A last door without a zone is left out by the j + 1 test.
    for (size_t j = 1; j + 1 < runs.size(); j += 2) {
        const int64_t door = runs[j], zone = runs[j + 1];
        // Skips this pair only; the step of two keeps the following doors and zones matched.
        if (door > 255 || zone > 255)
            continue;
        set.setDoor(area, int(door), true);
        set.setZone(area, int(door), uint8_t(zone));
        ++applied;
    }
    return applied;
}

}  // namespace cardtext
