#pragma once
/* The names every interface of the Tovrin libraries starts from: the C linkage and export
 * macros, the boolean, the double word and the window handle. It lives with the message-window
 * layer, the lowest of the libraries; TovrinTypes.h adds the network libraries' own types.
 * Plain C, usable from C++. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TV_EXTERN_C extern "C"
#define TV_EXTERN_C_BEGIN extern "C" {
#define TV_EXTERN_C_END }
#else
#define TV_EXTERN_C
#define TV_EXTERN_C_BEGIN
#define TV_EXTERN_C_END
#endif

/* Functions the libraries export; everything else in them is hidden. */
#define TV_EXPORT __attribute__((visibility("default")))

typedef int32_t TV_BOOL;
#define TV_TRUE 1
#define TV_FALSE 0
typedef uint32_t TV_DWORD;

/* A window of the libraries' message-window emulation (event notification); opaque. */
typedef void* TV_HWND;
