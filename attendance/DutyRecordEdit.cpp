/*
 * Moves a duty record between its stored bytes and the form in which an operator edits it. formOf
 * fills the form; applyOk writes back times, leave and lock, while applyAuto writes only part of
 * the times or just sets the lock. Both apply functions check the leave hours before touching the
 * record, so BadHours leaves it unchanged.
 */
#include "attendance/DutyRecordEdit.h"

#include "platform/Bytes.h"

#include <optional>

namespace attendance::dutyrecord {

namespace {
// Indexed by Time, so the entries must stay in the order of that enum.
constexpr int kOffsets[kTimes] = {28, 42, 44, 46, 38, 40, 18, 20, 22};

// The leave hours as the framework's data exchange reads a float: empty is refused too.
std::optional<float> parseHours(const QString& text)
{
    bool ok = false;
    // The conversion expects a decimal point in every locale; "7,5" is refused.
    const float v = text.trimmed().toFloat(&ok);
    return ok ? std::optional<float>(v) : std::nullopt;
}
void storeTimes(Record& r, const Form& f, int dutyType, bool all)
{
    for (int t = 0; t < kTimes; ++t) {
        const Time tt = Time(t);
        if (followsDutyType(tt) && dutyType != 1)
            continue;
        // Without all, the stored Late, Early and Ovt values are kept.
        if (!all && (tt == Late || tt == Early || tt == Ovt))
            continue;
        rec::putLe16(r.data(), size_t(offsetOf(tt)), valueOf(f.times[size_t(t)], time(r, tt)));
    }
}
}  // namespace

int offsetOf(Time t) { return kOffsets[t]; }
bool followsDutyType(Time t) { return t == OvtOn || t == OvtOff || t == Break || t == Return; }

Choice choiceOf(uint16_t stored)
{
    // Read as signed, 0xFFFF is -1 and gives the default choice, as does an hour beyond the list.
    // A stored 545 gives 9 and 5.
    const int v = int16_t(stored);
    if (v < 0 || v / 60 >= kHours)
        return {};
    return {v / 60, v % 60};
}

uint16_t valueOf(const Choice& c, uint16_t stored)
{
    // Without a valid hour the old value survives, so a time the form cannot show is not lost on
    // saving.
    if (c.hour < 0 || c.hour >= kHours)
        return stored;
    return uint16_t(c.hour * 60 + (c.minute >= 0 && c.minute < 60 ? c.minute : 0));
}

uint16_t time(const Record& r, Time t) { return rec::le16(r.data(), size_t(offsetOf(t))); }
// The two leaves are not laid out alike: the first has its hours at 0 and its kind at 24, the
// second its hours at 8 and its kind at 4.
float leaveHours(const Record& r, int which) { return rec::leFloat(r.data(), which == 1 ? 0 : 8); }
int leaveKind(const Record& r, int which) { return r[which == 1 ? 24 : 4]; }
QString hoursText(float hours) { return QString::number(double(hours), 'g', 7); }

Form formOf(const Record& r)
{
    Form f;
    for (int t = 0; t < kTimes; ++t)
        f.times[size_t(t)] = choiceOf(time(r, Time(t)));
    // An unknown kind becomes -1, which applyOk takes as no choice made.
    f.kind1 = leaveKind(r, 1) < kLeaveKinds ? leaveKind(r, 1) : -1;
    f.kind2 = leaveKind(r, 2) < kLeaveKinds ? leaveKind(r, 2) : -1;
    f.hours1 = hoursText(leaveHours(r, 1));
    f.hours2 = hoursText(leaveHours(r, 2));
    f.locked = r[25] & kLocked;
    return f;
}

Outcome applyOk(Record& r, const Form& f, int dutyType)
{
    const auto h1 = parseHours(f.hours1), h2 = parseHours(f.hours2);
    if (!h1 || !h2)
        return Outcome::BadHours;
    storeTimes(r, f, dutyType, true);
    // A kind the list lacks stays as stored unless one is picked.
    if (f.kind1 >= 0)
        r[24] = uint8_t(f.kind1);
    if (f.kind2 >= 0)
        r[4] = uint8_t(f.kind2);
    // Kinds 0 to 3 carry no hours.
    rec::putLeFloat(r.data(), 0, r[24] <= 3 ? 0.0f : *h1);
    // The test uses the kind just stored, so the kinds must be written before the hours.
    rec::putLeFloat(r.data(), 8, r[4] <= 3 ? 0.0f : *h2);
    r[25] = uint8_t((r[25] | kEdited) & ~kLocked) | (f.locked ? kLocked : 0);
    return Outcome::Stored;
}

Outcome applyAuto(Record& r, const Form& f, int dutyType)
{
    if (!parseHours(f.hours1) || !parseHours(f.hours2))
        return Outcome::BadHours;
    // A locked form changes nothing but the lock bit; times and the edited mark stay as they were.
    if (f.locked) {
        r[25] |= kLocked;
        return Outcome::Locked;
    }
    r[25] = uint8_t((r[25] & ~kLocked) | kEdited);
    storeTimes(r, f, dutyType, false);
    return Outcome::Stored;
}

}  // namespace attendance::dutyrecord
