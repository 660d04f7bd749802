#pragma once
// The report choosers: a number range (CDailySel), a user, year and month (CMonthSel), and a
// start and stop month with a number range (CSumRepSel). They keep the choice in members for
// the caller after exec() returns Accepted; none reads or writes the settings. The month and
// summary choosers close only through their OK button.
#include <QDialog>

#include <array>

class QComboBox;
class QLineEdit;
class UserDirectory;

class CDailySel : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1017;
    explicit CDailySel(QWidget* parent = nullptr);
    void accept() override;

    int startNumber = 0;
    int endNumber = 0;

private:
    QLineEdit* m_start;
    QLineEdit* m_end;
};

class CMonthSel : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1020;
    static constexpr int kYears = 30;
    // The users listed are those below userCount whose name is not empty.
    CMonthSel(UserDirectory* users, int userCount, QWidget* parent = nullptr);
    void accept() override;
    void reject() override {}

    std::array<int, kYears> years{};
    int year = 0;
    int month = 0;
    int userNumber = 0;  // positions the user list on opening

private:
    QComboBox* m_user;
    QComboBox* m_year;
    QComboBox* m_month;
};

class CSumRepSel : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1021;
    explicit CSumRepSel(QWidget* parent = nullptr);
    void accept() override;
    void reject() override {}

    int startYear = 0, stopYear = 0, startMonth = 0, stopMonth = 0, startNumber = 0, stopNumber = 0;
    std::array<int, CMonthSel::kYears> years{};

private:
    QComboBox* m_startYear;
    QComboBox* m_stopYear;
    QComboBox* m_startMonth;
    QComboBox* m_stopMonth;
    QLineEdit* m_startNumber;
    QLineEdit* m_stopNumber;
};
