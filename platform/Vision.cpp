/*
 * Captures, encodes and stores pictures through a table of functions that a separate library hands
 * over at run time. The first call that needs the table loads the library, and the outcome holds
 * for the rest of the process: a failed load is not tried again. Capture keeps the library's
 * handle from open to close and copies each picture into the caller's buffer; writeImage encodes
 * such a picture and gives the bytes to the store layer.
 */
#include "platform/Vision.h"

#include "platform/Log.h"
#include "platform/StoreFile.h"
#include "platform/vision/VisionApi.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform::vision {
namespace {

struct Module {
    const DorielVisionApi* api = nullptr;
    QString why;
};

// Loaded once and never unloaded: OpenCV keeps threads of its own.
const Module& module()
{
    static Module m;
    static std::once_flag once;
    // Threads that arrive during the first load wait here; afterwards m is only read, so it needs
    // no lock.
    std::call_once(once, [] {
        const QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString path = QFileInfo(dir).absolutePath() + QStringLiteral("/DorielVision.so");
        void* h = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            m.why = e ? QString::fromLocal8Bit(e) : path;
        } else if (auto entry = reinterpret_cast<const DorielVisionApi* (*)()>(::dlsym(h, "doriel_vision_api"));
                   !entry || !entry() || entry()->version != kDorielVisionApiVersion) {
            m.why = QStringLiteral("%1: not a picture module of this version").arg(path);
        } else {
            m.api = entry();
        }
        if (!m.api)
            logLine("vision", QStringLiteral("picture module not loaded: %1").arg(m.why));
    });
    return m;
}

}  // namespace

bool available(QString* why)
{
    const Module& m = module();
    if (!m.api && why)
        *why = m.why;
    return m.api != nullptr;
}

bool Capture::open(const QString& address, int openTimeoutMs, int readTimeoutMs)
{
    // An earlier capture is released first, so a failed open leaves none open.
    close();
    const DorielVisionApi* api = module().api;
    if (!api)
        return false;
    bool number = false;
    // Text that is no number also gives device 0, so the flag passed along tells it from "0".
    const int device = address.toInt(&number);
    m_handle = api->captureOpen(address.toUtf8().constData(), number ? 1 : 0, device, openTimeoutMs, readTimeoutMs);
    return m_handle != nullptr;
}

bool Capture::read(Picture& into)
{
    if (!m_handle)
        return false;
    const unsigned char* data = nullptr;
    int w = 0, h = 0;
    size_t step = 0;
    // A handle comes only from a loaded api, so api needs no null check here.
    if (!module().api->captureRead(m_handle, &data, &w, &h, &step))
        return false;
    // Kept packed: a row is its pixels, whatever padding the source's rows had.
    const size_t row = size_t(w) * 3;
    into.bgr.resize(row * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(into.bgr.data() + row * size_t(y), data + step * size_t(y), row);
    into.width = w;
    into.height = h;
    into.step = row;
    return true;
}

void Capture::close()
{
    if (m_handle) {
        module().api->captureClose(m_handle);
        m_handle = nullptr;
    }
}

std::optional<QByteArray> encodeImage(const QString& extension, const Picture& picture)
{
    const DorielVisionApi* api = module().api;
    if (!api || picture.empty())
        return std::nullopt;
    QByteArray out;
    // It captures nothing, so it can pass as a plain function pointer; out arrives as context, and
    // appending allows several pieces.
    const auto put = [](void* context, const unsigned char* bytes, size_t size) {
        static_cast<QByteArray*>(context)->append(reinterpret_cast<const char*>(bytes), qsizetype(size));
    };
    if (!api->encodeImage(QFile::encodeName(extension).constData(), picture.bgr.data(), picture.width, picture.height,
                          picture.step, put, &out))
        return std::nullopt;
    return out;
}

bool writeImage(const QString& path, const Picture& picture, int* error)
{
    int none = 0;
    int& err = error ? *error : none;
    // The dot stays in the extension: "door.7.jpg" gives ".jpg". A path without a dot ends as
    // EINVAL.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const std::optional<QByteArray> bytes = dot < 0 ? std::nullopt : encodeImage(path.mid(dot), picture);
    if (!bytes) {
        err = EINVAL;
        return false;
    }
    // A whole new file through the store layer: a link in the picture's place is never followed.
    return storefile::replace(path, *bytes, &err);
}

}  // namespace platform::vision
