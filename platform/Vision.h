#pragma once
// Video capture and picture files through DorielVision.so, loaded from the program's own folder
// at the first use (see platform/vision/VisionApi.h for why it is not linked).
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace platform::vision {

// Whether the module is loaded (loading it now if not); false with the reason in *why.
bool available(QString* why = nullptr);

// 8-bit BGR rows, as cameras and picture files give them.
struct Picture {
    std::vector<unsigned char> bgr;
    int width = 0;
    int height = 0;
    size_t step = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

class Capture {
public:
    Capture() = default;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture() { close(); }

    // A bare number is a local device; anything else a stream address or file (UTF-8).
    bool open(const QString& address, int openTimeoutMs, int readTimeoutMs);
    bool isOpen() const { return m_handle != nullptr; }
    // The next picture into `into` (its buffer reused), its width cut to a multiple of 4.
    bool read(Picture& into);
    void close();

private:
    void* m_handle = nullptr;
};

// The picture encoded in the format of the extension (".jpg"); nullopt when it cannot be.
std::optional<QByteArray> encodeImage(const QString& extension, const Picture& picture);
// The picture as the file path (its format the name's extension), replaced whole through the
// store layer; false with the errno value in *error otherwise (EINVAL: not encoded).
bool writeImage(const QString& path, const Picture& picture, int* error = nullptr);

}  // namespace platform::vision
