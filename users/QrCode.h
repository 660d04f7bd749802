#pragma once
// A user's card as a QR Code: the payload text of the card number, and the picture of its
// symbol written as a JPEG file (a white border of two modules, 8 × 8 pixels a module).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace qr {

// "QRCo10A%010lu." of site × 65536 + card with the whole-number form, else
// "QRCo55W%05d%05d." of site code and card code.
QString FormatQrPayload(uint32_t cardLow32, bool abaNum);

// The symbol's modules (row by row, true = dark) and its size; empty when the text does not
// fit version 40 at level HIGH. Digits go in numeric mode, the QR alphanumeric set in
// alphanumeric mode, anything else in byte mode with each character's low 8 bits.
struct Symbol {
    int size = 0;
    std::vector<bool> dark;
    bool module(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};
Symbol encode(const QString& text);

// The picture of the text's symbol as a JPEG; nullopt when the text cannot be encoded.
std::optional<QByteArray> qrImage(const QString& text);
// Writes the picture of the text's symbol to path; false (nothing written) when the text
// cannot be encoded or the file cannot be written. written (when given) gets the bytes put there.
bool writeQrImage(const QString& text, const QString& path, QByteArray* written = nullptr);

// The picture's file: folder (ending with a separator), prefix, "%04d" of the address, ".jpg".
QString imagePath(const QString& folder, const QString& prefix, int address);

}  // namespace qr
