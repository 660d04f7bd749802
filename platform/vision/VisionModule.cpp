// DorielVision.so: the program's OpenCV calls, behind a table of C entry points.
#include "platform/vision/VisionApi.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <vector>

namespace {

// The last picture stays with its source because captureRead hands out a pointer into its pixels,
// which must outlive that call.
struct Capture {
    cv::VideoCapture video;
    cv::Mat picture;
};

void* captureOpen(const char* address, int isDevice, int device, int openTimeoutMs, int readTimeoutMs)
{
    try {
        auto* c = new Capture;
        // OpenCV takes this as a flat list of property and value pairs.
        const std::vector<int> bounded{cv::CAP_PROP_OPEN_TIMEOUT_MSEC, openTimeoutMs, cv::CAP_PROP_READ_TIMEOUT_MSEC,
                                       readTimeoutMs};
        if (isDevice)
            c->video.open(device, cv::CAP_V4L2, bounded);
        else
            c->video.open(address, cv::CAP_FFMPEG, bounded);
        if (c->video.isOpened())
            return c;
        delete c;
    } catch (const cv::Exception&) {}
    return nullptr;
}

int captureRead(void* capture, const unsigned char** bgr, int* width, int* height, size_t* step)
{
    auto* c = static_cast<Capture*>(capture);
    try {
        // Deeper samples, such as 16-bit ones, count as a failed read, since the caller is
        // promised one byte per channel.
        if (!c->video.read(c->picture) || c->picture.empty() || c->picture.depth() != CV_8U)
            return 0;
        // Sources give BGR; a grey or BGRA one is brought to the BGR rows the table promises.
        if (c->picture.channels() == 1)
            cv::cvtColor(c->picture, c->picture, cv::COLOR_GRAY2BGR);
        else if (c->picture.channels() == 4)
            cv::cvtColor(c->picture, c->picture, cv::COLOR_BGRA2BGR);
        else if (c->picture.channels() != 3)
            return 0;
        // Integer division rounds down, so 642 columns become 640; the height stays as it was.
        if (c->picture.cols % 4 != 0) {
            cv::Mat cut;
            cv::resize(c->picture, cut, cv::Size(c->picture.cols / 4 * 4, c->picture.rows), 0, 0, cv::INTER_LINEAR);
            c->picture = cut;
        }
    } catch (const cv::Exception&) {
        // OpenCV's exceptions end here as a plain 0, because callers reach these functions through
        // a C interface. The output parameters are then left unset.
        return 0;
    }
    *bgr = c->picture.data;
    *width = c->picture.cols;
    *height = c->picture.rows;
    *step = c->picture.step;
    return 1;
}

void captureClose(void* capture)
{
    auto* c = static_cast<Capture*>(capture);
    // An exception from release must not skip the delete below.
    try {
        c->video.release();
    } catch (const cv::Exception&) {}
    delete c;
}

int encodeImage(const char* extension, const unsigned char* bgr, int width, int height, size_t step,
                void (*put)(void* context, const unsigned char* bytes, size_t size), void* context)
{
    try {
        // Wraps the caller's rows without copying them. The Mat constructor wants a non-const
        // pointer, but encoding only reads the pixels.
        const cv::Mat picture(height, width, CV_8UC3, const_cast<unsigned char*>(bgr), step);
        std::vector<unsigned char> bytes;
        if (!cv::imencode(extension, picture, bytes))
            return 0;
        // The bytes belong to this call, so put has to use or copy them before it returns.
        put(context, bytes.data(), bytes.size());
        return 1;
    } catch (const cv::Exception&) {
        return 0;
    }
}

// The values follow the field order of DorielVisionApi; a change to the struct must be matched
// here.
const DorielVisionApi kApi{kDorielVisionApiVersion, captureOpen, captureRead, captureClose, encodeImage};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DorielVisionApi* doriel_vision_api() { return &kApi; }
