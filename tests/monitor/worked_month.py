#!/usr/bin/python3
"""Worked months of pay, computed by hand from the payroll rules, for the month report's test.

  write FOLDER   writes the day attendance files of the months (48-byte records, struct) into
                 FOLDER and prints, as JSON, per case: the user, the date range, the salary
                 record (hex, 492 bytes, struct), the insurance parameters and grades, and the
                 expected day rows, totals rows, pay rows and the stored 64-byte pay record.

Every amount follows the rules step by step in single precision (each operation rounded to a
32-bit float as the report computes), rounding "to the leave settings' decimals" with 2 places.
"""
import datetime
import json
import os
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def rnd(x):
    """The report's rounding: formatted with two decimals and read back."""
    return f32(float("%.2f" % x))


WEEKDAY = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"]

# The duty records of the days: on- and off-duty minute of day, late, early, overtime and worked
# minutes, overtime on and off, the two leave entries (kind, hours).
DAY = ("on", "off", "late", "early", "ot", "worked", "ot_on", "ot_off", "kind1", "hours1", "kind2", "hours2")

CASES = [
    {
        # Every worked day runs from before the lunch window to after it: full attendance; the
        # late and early minutes pass the allowance (35 > 30) within the counts.
        "name": "full attendance",
        "user": 7,
        "year": 2026, "month": 4, "first": 1, "last": 7,
        "days": {
            1: (480, 1020, 0, 0, 0, 480, 0, 0, 0, 0.0, 0, 0.0),
            2: (500, 1020, 20, 0, 0, 460, 0, 0, 0, 0.0, 0, 0.0),
            3: (480, 1020, 0, 0, 180, 480, 1050, 1230, 0, 0.0, 0, 0.0),  # overtime across dinner
            4: (0, 0, 0, 0, 240, 0, 540, 780, 0, 0.0, 0, 0.0),           # Saturday overtime
            5: (0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, 0, 0.0),                 # Sunday
            6: (480, 1005, 0, 15, 0, 465, 0, 0, 0, 0.0, 0, 0.0),
            7: (480, 1020, 0, 0, 60, 480, 1020, 1080, 0, 0.0, 0, 0.0),   # dinner window not covered
        },
        "salary": {
            "rate": 200.0, "factors": (1.25, 1.5, 2.0, 1.75), "late_rate": 5.0, "leave_rate": 150.0,
            "lunch": 80.0, "full": 1000.0, "ot_lunch": 120.0, "items": (30000.0, 500.0, 0.0, 250.0, 0, 0, 0, 0, 0, 0),
            "names": ("Base", "Meal", "", "Bonus", "", "", "", "", "", ""), "family": 2.0,
            "ot_section": 120, "allowed_minutes": 30, "health_grade": 3, "labour_grade": 5,
            "health_subsidy": 100.0, "labour_subsidy": 0.0, "allowed_count": 3,
            "full_minutes": 60, "full_count": 4, "lunch_window": (690, 780), "dinner_window": (1080, 1110),
        },
    },
    {
        # Four late arrivals (over the count of 3) within the minutes allowed: a negative
        # deduction; a neglected day and a half day end the full attendance; sick leave is
        # deducted by the hour.
        "name": "over the count",
        "user": 8,
        "year": 2026, "month": 4, "first": 6, "last": 10,
        "days": {
            6: (485, 1020, 5, 0, 0, 475, 0, 0, 0, 0.0, 0, 0.0),
            7: (485, 1020, 5, 0, 0, 475, 0, 0, 0, 0.0, 0, 0.0),
            8: (485, 720, 5, 0, 0, 235, 0, 0, 5, 4.0, 0, 0.0),   # leaves before the lunch window ends
            9: (485, 1020, 5, 0, 0, 475, 0, 0, 0, 0.0, 0, 0.0),
            10: (0, 0, 0, 0, 0, 0, 0, 0, 9, 8.0, 0, 0.0),        # neglected
        },
        "salary": {
            "rate": 150.0, "factors": (1.33, 1.66, 2.0, 1.66), "late_rate": 4.5, "leave_rate": 120.0,
            "lunch": 60.0, "full": 800.0, "ot_lunch": 90.0, "items": (24000.0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
            "names": ("Base", "", "", "", "", "", "", "", "", ""), "family": 5.0,
            "ot_section": 120, "allowed_minutes": 30, "health_grade": 1, "labour_grade": 1,
            "health_subsidy": 0.0, "labour_subsidy": 50.0, "allowed_count": 3,
            "full_minutes": 60, "full_count": 4, "lunch_window": (690, 780), "dinner_window": (1080, 1110),
        },
    },
]

# The leave settings' insurance shares and rates P0..P10, and the grades' insured values.
PARAMETERS = [0.6, 0.0491, 0.3, 0.7, 0.095, 0.2, 1.0, 0.0036, 0.0, 0.0, 3.0]
GRADES = {1: 16500.0, 3: 18300.0, 5: 20100.0}
DEDUCTED_KINDS = [5, 9]  # leave kinds whose hours are deducted
LEAVE_COLUMNS = [5]      # leave kinds shown in the report
USERS_PER_FILE = 10


def salary_record(s):
    b = bytearray(492)
    struct.pack_into("<f", b, 0, s["rate"])
    struct.pack_into("<4f", b, 4, *s["factors"])
    struct.pack_into("<f", b, 20, s["late_rate"])
    struct.pack_into("<f", b, 28, s["leave_rate"])
    struct.pack_into("<f", b, 36, s["lunch"])
    struct.pack_into("<f", b, 40, s["full"])
    struct.pack_into("<f", b, 44, s["ot_lunch"])
    struct.pack_into("<10f", b, 52, *s["items"])
    struct.pack_into("<f", b, 100, s["family"])
    for i, name in enumerate(s["names"]):
        b[104 + i * 24:104 + i * 24 + len(name) * 2] = name.encode("utf-16-le")
    struct.pack_into("<i", b, 392, s["ot_section"])
    struct.pack_into("<HBB", b, 396, s["allowed_minutes"], s["health_grade"], s["labour_grade"])
    struct.pack_into("<ff", b, 412, s["health_subsidy"], s["labour_subsidy"])
    struct.pack_into("<III", b, 452, s["allowed_count"], s["full_minutes"], s["full_count"])
    struct.pack_into("<IIII", b, 464, *s["lunch_window"], *s["dinner_window"])
    return bytes(b)


def duty_record(d):
    b = bytearray(48)
    struct.pack_into("<f", b, 0, d["hours1"])
    b[4] = d["kind2"]
    struct.pack_into("<f", b, 8, d["hours2"])
    struct.pack_into("<hhh", b, 18, d["late"], d["early"], d["ot"])
    b[24] = d["kind1"]
    struct.pack_into("<hH", b, 26, d["worked"], d["on"])
    struct.pack_into("<H", b, 42, d["off"])
    struct.pack_into("<HH", b, 44, d["ot_on"], d["ot_off"])
    return bytes(b)


def hm(m):
    return "" if m == 0 else "%02d:%02d" % (int(m / 60), m - int(m / 60) * 60)


def work(case, folder):
    s = case["salary"]
    y, mo = case["year"], case["month"]
    late = early = duty = 0
    late_n = early_n = ot_n = duty_n = 0
    ot = [0, 0, 0, 0]
    leave_hours = {k: 0.0 for k in range(30)}
    leave_count = {k: 0 for k in range(30)}
    lunch = ot_lunch = 0
    full = True
    day_rows = []
    for day in range(case["first"], case["last"] + 1):
        d = dict(zip(DAY, case["days"][day]))
        path = os.path.join(folder, "%04d%02d%02d.dut" % (y, mo, day))
        data = bytearray(os.path.exists(path) and open(path, "rb").read() or bytes(USERS_PER_FILE * 48))
        data[case["user"] * 48:case["user"] * 48 + 48] = duty_record(d)
        open(path, "wb").write(data)
        date = datetime.date(y, mo, day)
        wd = date.isoweekday() % 7
        day_rows.append(["%02d/%02d (%s)" % (mo, day, WEEKDAY[wd]), hm(d["late"]), hm(d["early"]), hm(d["ot"]),
                         hm(d["worked"])])
        if d["late"]:
            late += d["late"]; late_n += 1
        if d["early"]:
            early += d["early"]; early_n += 1
        if d["ot"]:
            if wd in (0, 6):
                ot[3] += d["ot"]
            else:
                first = min(d["ot"], s["ot_section"])
                ot[0] += first
                ot[1] += d["ot"] - first
            ot_n += 1
        if d["worked"]:
            duty += d["worked"]; duty_n += 1
        full_day = d["on"] and d["on"] <= s["lunch_window"][0] and d["off"] and d["off"] >= s["lunch_window"][1]
        if full_day:
            lunch += 1
        elif d["on"] or d["off"] or d["kind1"] == 9:
            full = False
        if d["ot_on"] and d["ot_on"] <= s["dinner_window"][0] and d["ot_off"] and d["ot_off"] >= s["dinner_window"][1]:
            ot_lunch += 1
        for kind, hours in ((d["kind1"], d["hours1"]), (d["kind2"], d["hours2"])):
            leave_hours[kind] = f32(leave_hours[kind] + f32(hours))
            if kind in LEAVE_COLUMNS:
                leave_count[kind] += 1

    hours_row = {"1": "%02d:%02d" % divmod(late, 60), "2": "%02d:%02d" % divmod(early, 60),
                 "3": "%02d:%02d" % divmod(sum(ot), 60), "4": "%02d:%02d" % divmod(duty, 60)}
    times_row = {"1": "%03d" % late_n, "2": "%03d" % early_n, "3": "%03d" % ot_n, "4": "%03d" % duty_n}
    for i, k in enumerate(LEAVE_COLUMNS):
        hours_row[str(15 + i)] = "%6.2f" % leave_hours[k]
        times_row[str(15 + i)] = "%03d" % leave_count[k]

    # The pay, step by step.
    R0 = f32(s["rate"])
    ot_pay = 0.0
    for k in range(4):
        ot_pay = f32(ot_pay + f32(f32(s["factors"][k]) * f32(ot[k] / 60.0)))
    ot_pay = f32(ot_pay * R0)
    M, N = late + early, late_n + early_n
    late_ded = 0.0
    if M > s["allowed_minutes"] or N > s["allowed_count"]:
        late_ded = rnd(f32(float(M - s["allowed_minutes"]) * f32(s["late_rate"])))
    deducted = 0.0
    for k in range(4, 30):
        if k in DEDUCTED_KINDS:
            deducted = f32(deducted + leave_hours[k])
    leave_ded = rnd(f32(f32(s["leave_rate"]) * deducted))
    full_pay = f32(s["full"]) if full and M < s["full_minutes"] and N < s["full_count"] else 0.0
    lunch_pay = f32(float(lunch) * f32(s["lunch"]))
    ot_lunch_pay = f32(float(ot_lunch) * f32(s["ot_lunch"]))
    gross = f32(s["items"][0])
    for v in (lunch_pay, full_pay, ot_lunch_pay):
        gross = f32(gross + v)
    gross = f32(gross - leave_ded)
    gross = f32(gross + ot_pay)
    gross = f32(gross - late_ded)
    for v in s["items"][1:]:
        gross = f32(gross + f32(v))
    P = [f32(p) for p in PARAMETERS]
    G1, G2 = f32(GRADES[s["health_grade"]]), f32(GRADES[s["labour_grade"]])
    family = min(P[10], f32(s["family"]))
    health_own = f32(rnd(f32(rnd(f32(f32(P[1] * G1) * P[2])) * f32(family + 1.0))) - f32(s["health_subsidy"]))
    health_co = rnd(f32(f32(f32(P[1] * G1) * P[0]) * f32(1.7)))
    labour_own = f32(rnd(f32(f32(P[4] * G2) * P[5])) - f32(s["labour_subsidy"]))
    labour_co = rnd(f32(f32(P[4] * G2) * P[3]))
    third_own = rnd(f32(f32(P[7] * G2) * P[8]))
    third_co = rnd(f32(f32(P[7] * G2) * P[6]))
    net = f32(f32(f32(gross - health_own) - labour_own) - third_own)

    pay_rows = []
    for name, v in zip(s["names"], s["items"]):
        if name:
            pay_rows.append([name, "%6.2f" % f32(v)])
    pay_rows += [["OVTM", "%6.2f" % ot_pay], ["Late", "-%6.2f" % late_ded], ["Early", "-%6.2f" % 0.0],
                 ["LEAVE", "-%6.2f" % leave_ded], ["Non-leave Pay", "%6.2f" % full_pay],
                 ["Lunch Pay", "%6.2f" % lunch_pay], ["OVT Lunch Pay", "%6.2f" % ot_lunch_pay],
                 ["Health Ins SelfPay", "-%6.2f" % health_own], ["Labor Ins. SelfPay", "-%6.2f" % labour_own],
                 ["Salary", "%8.2f" % net]]
    record = [net, ot_pay, late_ded, leave_ded, full_pay, f32(lunch_pay + ot_lunch_pay), health_own, health_co,
              labour_own, labour_co, third_own, third_co, 0.0, G1, family, G2]
    return {
        "name": case["name"], "user": case["user"], "year": y, "month": mo, "first": case["first"],
        "last": case["last"], "salary": salary_record(s).hex(), "parameters": PARAMETERS,
        "grades": {str(k): v for k, v in GRADES.items()}, "deducted": DEDUCTED_KINDS, "leaveColumns": LEAVE_COLUMNS,
        "days": day_rows, "hours": hours_row, "times": times_row, "pay": pay_rows,
        "record": struct.pack("<16f", *record).hex(),
    }


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "write":
        sys.exit(__doc__)
    print(json.dumps([work(c, sys.argv[2]) for c in CASES]))


if __name__ == "__main__":
    main()
