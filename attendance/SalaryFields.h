#pragma once
// The salary record (492 bytes) as the salary dialog and the user editor's salary page edit it:
// which control edits which field, the ranges the controls accept, the texts they show, the
// date repair and the insured-value grades. No widgets here.
#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace attendance::salary {

inline constexpr int kRecordSize = 492;

enum class Type { F32, I32, U16, U32 };

struct NumberField {
    int control;
    int offset;
    Type type;
    int64_t min = 0, max = 0;  // an integer's accepted range (max 0: the type's own)
};

// Value and payment columns, every one a number.
std::span<const NumberField> numberFields();
// The description texts: control and offset (9 characters at most, in 24-byte fields).
struct TextField {
    int control;
    int offset;
};
std::span<const TextField> textFields();
inline constexpr int kTextChars = 9;

// A field's text as its control shows it.
QString numberText(const QByteArray& record, const NumberField& f);
// Stores a control's text; false (record unchanged) for a text that is not a number of the
// field's type or lies outside its range, with the reason in *error.
bool setNumber(QByteArray& record, const NumberField& f, const QString& text, QString* error = nullptr);
QString text(const QByteArray& record, const TextField& f);
void setText(QByteArray& record, const TextField& f, const QString& text);

// The three dates (Take Office 400, Leave Office 404, Birthday 408).
enum DateField { TakeOffice = 400, LeaveOffice = 404, Birthday = 408 };
// The date a picker shows. A date that is no calendar date (year before 1900, month or day
// out of range, a 31 April) is first replaced in the record by 2001-01-01.
QDate repairDate(QByteArray& record, DateField at);
void setDate(QByteArray& record, DateField at, const QDate& d);

// The four time ranges in minutes after midnight.
enum TimeField { LunchFrom = 464, LunchTo = 468, DinnerFrom = 472, DinnerTo = 476 };
int minutes(const QByteArray& record, TimeField at);
void setMinutes(QByteArray& record, TimeField at, int minutes);

// Insured-value grades (health 398, labour 399): the list position a stored grade shows (none:
// -1), and what a list position stores (none keeps the stored byte).
enum GradeField { HealthGrade = 398, LabourGrade = 399 };
inline constexpr int kGrades = 50;
int gradeIndex(const QByteArray& record, GradeField at);
void setGrade(QByteArray& record, GradeField at, int listIndex);

}  // namespace attendance::salary
