/*
 * Turns a range of values into a row of console marks: Init sets the range and draws the empty
 * row, Adjust adds marks, and Close fills the row up and ends the line.
 */
#include "widgets/COXDiffProgress.h"

namespace {
constexpr int kMarks = 40;
}

COXDiffProgress::~COXDiffProgress() = default;

void COXDiffProgress::Init(int64_t minimum, int64_t maximum, const std::string& title)
{
    m_minimum = minimum;
    m_maximum = maximum == minimum ? minimum + 1 : maximum;
    m_marks = 0;
    std::printf("%s\n", title.c_str());
    // The marks overwrite this row.
    std::printf("%s\r", std::string(kMarks, '_').c_str());
    std::fflush(stdout);
}

bool COXDiffProgress::Adjust(int64_t value)
{
    const int64_t span = m_maximum - m_minimum;
    // Rounds down: with a range of 0 to 200, value 50 gives 50 * 40 / 200 = 10 marks. A smaller
    // value later removes nothing.
    int64_t want = span > 0 ? (value - m_minimum) * kMarks / span : kMarks;
    if (want > kMarks)
        want = kMarks;
    bool printed = false;
    while (m_marks < want) {
        std::putchar('#');
        ++m_marks;
        printed = true;
    }
    if (printed)
        std::fflush(stdout);
    return true;
}

void COXDiffProgress::Abort(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

void COXDiffProgress::Close()
{
    Adjust(m_maximum);
    std::printf("\n");
    std::fflush(stdout);
    m_minimum = m_maximum = 0;
    m_marks = 0;
}
