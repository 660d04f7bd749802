#pragma once
// Tracing of socket calls through the optional outside trace library "TovrinTrace". When it is
// absent, enabling fails cleanly and nothing else changes.
#include <cstddef>
#include <cstdint>

#include "../include/TovrinTypes.h"  // TRACE_* flags

namespace tv {

// Loads the trace library on first use (it must report version 10.0, build 1274 or later) and
// starts tracing into fileName. False when the library is missing or refuses.
bool EnableTrace(const char* fileName, uint32_t flags);
void DisableTrace();
bool TraceEnabled();
// Library file name tried by EnableTrace; tests may point it elsewhere.
void SetTraceLibraryName(const char* name);

// Formatted line / buffer dump to the trace library; nothing when tracing is off.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceHexDump(const void* data, size_t length);

}  // namespace tv
