#pragma once
// The two database accounts (user and administrator) kept in "ODBC_Connection.dat": four
// texts of 32 UTF-16 characters (user name, administrator name, user password, administrator
// password), 256 bytes scrambled on disk. The file is readable by its owner only.
#include <QByteArray>
#include <QString>

#include <array>

class OdbcAccountFile {
public:
    static constexpr int kFieldChars = 32;
    static constexpr int kBlockBytes = 4 * kFieldChars * 2;  // 256
    static constexpr int kMaxInputChars = 29;                // taken from the dialog's controls
    enum Account { UserAccount = 0, AdminAccount = 1 };

    // The default accounts (a missing or wrongly sized file gives these).
    static QString defaultUserName();
    static QString defaultUserPassword();
    static QString defaultAdminName();
    static QString defaultAdminPassword();

    OdbcAccountFile();
    // Loads the file at path, creating it (empty) when missing; a file that is not exactly
    // 256 bytes leaves the defaults. False when the file could not be opened.
    bool Load(const QString& path);
    // Writes the scrambled block; false (with errorText()) when the file cannot be written.
    bool Save() const;
    QString path() const { return m_path; }
    QString errorText() const { return m_error; }

    void SetSelected(int account) { m_selected = account == AdminAccount ? AdminAccount : UserAccount; }
    int Selected() const { return m_selected; }
    QString Name(int account) const;
    QString Password(int account) const;
    // Keeps at most kMaxInputChars characters.
    void SetName(int account, const QString& name);
    void SetPassword(int account, const QString& password);
    QString SelectedName() const { return Name(m_selected); }
    QString SelectedPassword() const { return Password(m_selected); }

    // The 256-byte block, plain and scrambled (load and save are inverse).
    QByteArray Block() const;
    static QByteArray Scramble(const QByteArray& plain);
    static QByteArray Unscramble(const QByteArray& scrambled);

private:
    void setField(int index, const QString& text);
    QString field(int index) const;

    std::array<char16_t, 4 * kFieldChars> m_block{};
    QString m_path;
    mutable QString m_error;
    int m_selected = UserAccount;
};
