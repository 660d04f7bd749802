#pragma once
// The user editor's two files beside the users file: the anti-passback map ("anti", 6,250
// bytes, bit n % 8 of byte n / 8 for user n) and the site table ("Site", 3,000 bytes).
#include "platform/StoreFileGuard.h"

#include <QString>

#include <array>
#include <cstdint>

class AntiPassbackMap {
public:
    static constexpr size_t kSize = 6250;

    // Reads the file; one of another size is kept aside and reset to zeros.
    void open(const QString& path);
    bool bit(int user) const;
    // Sets the user's bit and writes it in place: the user's bit alone, into the byte as stored
    // (other stations may have set the other users' bits since). False when it was not written.
    bool setBit(int user, bool on);
    const std::array<uint8_t, kSize>& bytes() const { return m_b; }

private:
    QString m_path;
    std::array<uint8_t, kSize> m_b{};
};

class SiteTable {
public:
    static constexpr size_t kSize = 3000;

    // Read when the editor opens (zeros when the file is missing or of another size).
    void load(const QString& path);
    // Written beside and renamed into place when the editor closes. A file written since it was
    // read (a download's site-code phase, another station) is kept when this table was not
    // changed meanwhile, and otherwise kept or overwritten as the operator chooses.
    bool save(const QString& path);
    std::array<uint8_t, kSize>& bytes() { return m_b; }

private:
    std::array<uint8_t, kSize> m_b{};
    std::array<uint8_t, kSize> m_read{};  // as loaded
    QString m_path;
    platform::storefile::ReadMark m_mark;
};
