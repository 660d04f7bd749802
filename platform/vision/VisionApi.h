#pragma once
// The table of entry points of DorielVision.so, the module that carries every OpenCV call of the
// program. OpenCV's video and image libraries pull in some two hundred shared libraries (codecs,
// media frameworks, raster formats); loading them only when a camera opens or a picture is
// written keeps them out of every start of the program.
#include <cstddef>

extern "C" {

struct DorielVisionApi {
    int version;  // kDorielVisionApiVersion of the module that filled the table
    // Opens a video source: a local device by number (V4L2) or a stream address or file
    // (FFmpeg), both with bounded open and read times. Null when it does not open.
    void* (*captureOpen)(const char* address, int isDevice, int device, int openTimeoutMs, int readTimeoutMs);
    // Reads one picture, its width cut to a multiple of 4 (resized, linear). The picture is
    // 8-bit BGR rows of `step` bytes, valid until the next read or the close. 0 when the read
    // failed or gave an empty picture.
    int (*captureRead)(void* capture, const unsigned char** bgr, int* width, int* height, size_t* step);
    void (*captureClose)(void* capture);
    // Encodes 8-bit BGR rows as a picture in the format of the extension given (".jpg") and
    // hands the bytes to put(context, bytes, size); the file is written by the caller, so a
    // picture reaches its folder the way every file of the program does. 0 when it failed.
    int (*encodeImage)(const char* extension, const unsigned char* bgr, int width, int height, size_t step,
                       void (*put)(void* context, const unsigned char* bytes, size_t size), void* context);
};

constexpr int kDorielVisionApiVersion = 2;

// The module's one exported symbol.
const DorielVisionApi* doriel_vision_api();
}
