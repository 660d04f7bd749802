#pragma once
// The checks and the packing of a user's save from the editor's form, shared by the user
// editor and the card text import: the first failed check gives its message and refuses;
// otherwise the form is packed into the record and the record stored.
#include "users/UserRecord.h"

#include <QString>

#include <cstdint>

class UserStore;

// What the editor's boxes and fields hold. A box value of -1 means "nothing chosen": the
// record keeps what it had (a value the box cannot show stays as stored).
struct CardForm {
    int modeIndex = 0;  // 0..3
    bool guard = false, justFingerprint = false, justCardControl = false, dateLimits = false, changeable = false;
    bool antiPassback = false;
    QString pinText, siteText, cardText;
    int zone = -1, doorGroup = -1, level = -1;
    int department1 = -1, department2 = -1, duty = -1, gender = -1;
    int endYear = 2099, endMonth = 1, endDay = 1;
    int beginYear = 2000, beginMonth = 1, beginDay = 1;
    int birthYear = 2000, birthMonth = 1, birthDay = 1;
    QString name, alias, employeeNo, citizen, carPlate, tel1, tel2, email, postalAddress;
};

struct SaveContext {
    int operatorLevel = 63;
    int requiredEditLevel = 0;
    bool restrictedUnder200 = false;  // operator flag bit 7
    int capacity = 0;
    bool abaNum = false;
};

struct SaveOutcome {
    enum Step { Saved, NoRight, Range200, Range, Pin, NoCard, SameCard, StoreFailed };
    Step step = Saved;
    QString message;  // shown with the stop icon when not empty
    int focus = 0;    // control to focus (1331 PIN, 1095 card), 0 none
    int result() const { return step == Saved ? 1 : 0; }
};

namespace UserSaveRules {

// Checks 1 to 8 and, when they pass, packs the form into record (steps 6 to 14); the
// record is not stored. Now is the moment of the edit stamp.
SaveOutcome pack(const SaveContext& ctx, int address, const CardForm& form, UserStore& store, UserRecord& record,
                 int year, int month, int day, int hour, int minute, int second);
// pack, then the store's save; the message (if any) is shown.
SaveOutcome save(const SaveContext& ctx, int address, const CardForm& form, UserStore& store, UserRecord& record);

// Text limits of the form's fields.
QString cutName(const QString& name);  // 31 characters, trailing blanks and tabs removed

}  // namespace UserSaveRules
