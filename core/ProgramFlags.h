#pragma once
// Program-wide flags shared by the main frame and the event view, used on the user-interface
// thread only (the confirm and hiding values are the application's ConfirmSettings).
struct ProgramFlags {
    int autoPopup = 1;
    int abaNum = 0;
    static ProgramFlags& instance();
    // Settings/AUTOPOPUP (default 1) and Settings/ABA_NUM (default 0).
    void load();
};
