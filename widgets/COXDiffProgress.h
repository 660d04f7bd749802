#pragma once
// Progress of a difference or rebuild run on the console: a title, then a row of 40 marks
// drawn over a row of underscores. Fatal errors go through Abort, which a caller may replace
// (a window, a log); the default prints the message on the standard error stream.
#include <cstdint>
#include <cstdio>
#include <string>

class COXDiffProgress {
public:
    COXDiffProgress() = default;
    virtual ~COXDiffProgress();

    virtual void Init(int64_t minimum, int64_t maximum, const std::string& title);
    // Draws marks up to value; false asks the running operation to stop.
    virtual bool Adjust(int64_t value);
    // Reports a fatal error. The operation that called it then fails; the process goes on.
    virtual void Abort(const std::string& message);
    virtual void Close();

protected:
    int64_t m_minimum = 0;
    int64_t m_maximum = 0;
    int32_t m_marks = 0;
};
