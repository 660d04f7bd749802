#pragma once
// The stored font description (the 92-byte UTF-16 LOGFONT record) and its conversion to and
// from QFont. Heights follow the record's rule: negative is the character height in pixels,
// positive the cell height (characters plus internal leading), 0 the default size.
#include <QByteArray>
#include <QFont>
#include <QString>

#include <cstdint>

namespace platform {

struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;  // 0 default, 400 normal, 700 bold
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 1;  // DEFAULT_CHARSET
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    QString faceName;  // at most 31 characters are kept in the record

    static constexpr size_t kRecordSize = 92;
    QByteArray toRecord() const;
    // A record of the wrong size gives false and leaves out untouched.
    static bool fromRecord(const QByteArray& bytes, LogFont& out);

    bool operator==(const LogFont&) const = default;
};

QFont toQFont(const LogFont& lf);
LogFont toLogFont(const QFont& font);

}  // namespace platform
