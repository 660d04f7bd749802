/*
 * Exercises message boxes answered from a script, a clock moved by hand and semaphores shared by
 * name. Constructing the scripted service or the manual clock is enough to put it in use: the
 * tests then go through AfxMessageBox, MessageBox and Clock::current().
 */
#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/NamedSemaphore.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(MessageService, ScriptedAnswersAndSafeDefaults)
{
    ScriptedMessageService boxes;
    boxes.answer(IDYES);
    EXPECT_EQ(AfxMessageBox("first", MB_YESNO), IDYES);
    EXPECT_EQ(AfxMessageBox("second", MB_YESNO), IDNO);         // script ran dry: safe answer
    EXPECT_EQ(MessageBox("third", "ODBC Error", MB_RETRYCANCEL), IDCANCEL);
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes()[2].caption, "ODBC Error");
}

TEST(ManualClock, AdvancesAcrossMidnightWithWeekday)
{
    ManualClock clock;
    clock.set({2026, 12, 31, 23, 59, 59, 500});
    // 59.500 s plus 600 ms is 60.100 s, which carries through to the year and leaves 100 ms.
    clock.advanceMs(600);
    LocalTime t = Clock::current().now();
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 100);
    EXPECT_EQ(t.weekday, 5);  // 2027-01-01 is a Friday
}

TEST(NamedSemaphore, SharedByNameAndTimed)
{
    NamedSemaphore a("TestSemaphore", 1, 1);
    NamedSemaphore b("TestSemaphore", 5, 5);  // same object: counts of later opens ignored
    ASSERT_TRUE(a.wait(0));
    // The wait through a took the only unit; a separate count of 5 would let this one succeed.
    EXPECT_FALSE(b.wait(5));
    std::thread t([&] { a.release(); });
    EXPECT_TRUE(b.wait(2000));
    t.join();
    // The wait through b left the count at 0, so this release brings it back to the maximum of 1.
    EXPECT_TRUE(b.release());
    EXPECT_FALSE(b.release());  // never above the maximum
}

TEST(NamedSemaphore, OpenExistingFindsOnlyAnOpenOne)
{
    EXPECT_FALSE(NamedSemaphore::openExisting("TestSemaphoreOpen").has_value());
    {
        NamedSemaphore holder("TestSemaphoreOpen", 1, 1);
        auto opened = NamedSemaphore::openExisting("TestSemaphoreOpen");
        ASSERT_TRUE(opened.has_value());
        ASSERT_TRUE(holder.wait(0));
        EXPECT_FALSE(opened->wait(0));  // the same count
        EXPECT_TRUE(holder.release());
        EXPECT_TRUE(opened->wait(0));
    }
    // Once every holder closed it, it is gone.
    EXPECT_FALSE(NamedSemaphore::openExisting("TestSemaphoreOpen").has_value());
}
