// Background tasks and the one-call submission.
#include <gtest/gtest.h>

#include <vector>

#include "SmtpPeer.h"
#include "TovrinMail.h"

namespace {

// Runs sends and whole submissions as background tasks and checks what a caller can see of them:
// status, error, callback events and the mail that reaches the server. A task started from a
// handle opens a connection of its own and uses what the handle keeps, such as its credentials; a
// submission brings its server and message in structures instead. Tests that deliver mail use an
// aiosmtpd peer and read its log in order with next(), while the one on task control uses a peer
// that falls silent. The uninitialise in TearDown also ends the tasks a test leaves running.
class SmtpTasks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SmtpInitializeW(0)); }
    void TearDown() override { SmtpUninitialize(); }
};

struct Calls {
    std::vector<unsigned> events;
    // Starts at 7 so that the 0 expected later can have come from nowhere but the callback.
    uint32_t waitResult = 7, waitError = 0;
};

// Appends without a lock. That holds because each task gets a Calls of its own and the test reads
// it after the task or the call has ended.
void recordTask(int, unsigned nEventId, uint32_t, uintptr_t dwParam)
{
    reinterpret_cast<Calls*>(dwParam)->events.push_back(nEventId);
}

int g_taskId = 0;
Calls g_selfWait;
// Tries to wait for the task on whose behalf it is called, once the connection is up, and reads
// the error at once in the same thread. The wait time of 0 keeps the task from standing still
// here.
void waitOnItself(int, unsigned nEventId, uint32_t, uintptr_t)
{
    if (nEventId == SMTP_EVENT_CONNECT) {
        g_selfWait.waitResult = uint32_t(SmtpTaskWait(g_taskId, 0, 0, nullptr, nullptr));
        g_selfWait.waitError = SmtpGetLastError();
    }
}

// The first entry serves the handle's own connection. Connections after it get no greeting, which
// keeps the tasks in their connect and so active until they are aborted.
const char* kSilentAfterFirst = R"({"conns": [{}, {"greeting": null}]})";

}  // namespace

TEST_F(SmtpTasks, ThreeSendsAndWaitAll)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    ASSERT_EQ(SmtpAuthenticateA(h, SMTP_AUTH_LOGIN, "alert", "s3cret"), 235);
    const char* bodies[] = {"Subject: 1\r\n\r\none\r\n", "Subject: 2\r\n\r\ntwo\r\n", "Subject: 3\r\n\r\nthree\r\n"};
    Calls calls[3];
    int ids[3];
    for (int i = 0; i < 3; ++i) {
        // A length of 0 makes the library take the text up to its terminating zero; the byte count
        // checked further down equals strlen.
        ids[i] = SmtpAsyncSendMessageA(h, "a@b.c", "x@y.z", bodies[i], 0, SMTP_MESSAGE_MEMORY, &recordTask,
                                       reinterpret_cast<uintptr_t>(&calls[i]));
        ASSERT_GT(ids[i], 0);
    }
    EXPECT_EQ(SmtpTaskWaitAll(ids, 3, 0xFFFFFFFFu, 0), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SmtpTaskDone(ids[i]), 1u);
        EXPECT_EQ(SmtpGetTaskError(ids[i]), 0u);
        SMTPTRANSFERSTATUS s{};
        EXPECT_EQ(SmtpGetTaskStatus(ids[i], &s), SMTP_TASK_FINISHED);
        EXPECT_EQ(s.dwBytesCopied, strlen(bodies[i]));
        // Just these two events, in this order: the task made and closed its own connection and
        // did not borrow the one of h.
        EXPECT_EQ(calls[i].events, (std::vector<unsigned>{SMTP_EVENT_CONNECT, SMTP_EVENT_DISCONNECT}));
    }
    std::vector<std::string> got;
    int signIns = 0;
    std::string line;
    // Ends after three messages or when the peer has nothing more to report, so a lost message
    // fails the comparison below. A task signs in before its DATA, so its sign-in has been counted
    // by the time the third message is read.
    while (got.size() < 3 && !(line = peer->next("")).empty()) {
        if (line.rfind("DATA ", 0) == 0)
            got.push_back(SmtpPeer::fromHex(line.substr(5)));
        signIns += line == "AUTH alert";  // each task signs in with the kept credentials
    }
    // One for the handle itself and one for each of the three tasks.
    EXPECT_EQ(signIns, 4);
    // The tasks run side by side and may finish in any order; the bodies are already in sorted
    // order because of their subjects.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{bodies[0], bodies[1], bodies[2]}));
    EXPECT_EQ(SmtpGetTaskError(99999), TV_ERROR_INVALID_TASK);
    SmtpDisconnect(h);
}

TEST_F(SmtpTasks, AbortSuspendAndTheTableLimit)
{
    auto peer = SmtpPeer::Scripted(kSilentAfterFirst);
    int h = SmtpConnectA("127.0.0.1", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    std::vector<int> ids;
    for (int i = 0; i < 128; ++i) {
        int id = SmtpAsyncSendMessageA(h, "a@b.c", "x@y.z", "m", 0, SMTP_MESSAGE_MEMORY, nullptr, 0);
        ASSERT_GT(id, 0) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(SmtpEnumTasks(nullptr, 0, 0), 128);
    // The table holds 128 tasks. One more is refused with 0, not with the -1 that the calls on a
    // handle return.
    EXPECT_EQ(SmtpAsyncSendMessageA(h, "a@b.c", "x@y.z", "m", 0, SMTP_MESSAGE_MEMORY, nullptr, 0), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_TOO_MANY_THREADS);

    EXPECT_EQ(SmtpTaskSuspend(ids[1]), 1);
    EXPECT_EQ(SmtpGetTaskStatus(ids[1], nullptr), SMTP_TASK_SUSPENDED);
    EXPECT_EQ(SmtpGetTaskError(ids[1]), TV_ERROR_TASK_SUSPENDED);
    // Waiting for a suspended task comes back at once with the reason, since the task cannot
    // finish until it is resumed.
    EXPECT_EQ(SmtpTaskWait(ids[1], 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_TASK_SUSPENDED);
    EXPECT_EQ(SmtpTaskResume(ids[1]), 1);
    EXPECT_EQ(SmtpGetTaskStatus(ids[1], nullptr), SMTP_TASK_ACTIVE);
    EXPECT_EQ(SmtpGetTaskError(ids[1]), TV_ERROR_TASK_ACTIVE);

    // The silent server never greets: abort ends the task without terminating its thread.
    EXPECT_EQ(SmtpTaskAbort(ids[0], 10000), 1);
    EXPECT_EQ(SmtpTaskDone(ids[0]), 1u);
    EXPECT_EQ(SmtpGetTaskError(ids[0]), TV_ERROR_OPERATION_CANCELED);
    EXPECT_EQ(SmtpTaskAbort(ids[0], 0), 0);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_TASK_FINISHED);
    // The table was full, so this start succeeds because the aborted task's place can be used.
    // Until then the finished task could still be asked for its state and error, as above.
    int reused = SmtpAsyncSendMessageA(h, "a@b.c", "x@y.z", "m", 0, SMTP_MESSAGE_MEMORY, nullptr, 0);
    EXPECT_GT(reused, 0);
    EXPECT_EQ(SmtpTaskDone(ids[0]), TV_ERROR_INVALID_TASK);  // its slot went to the new task
    SmtpDisconnect(h);
    // The last uninitialise ends the remaining tasks.
}

TEST_F(SmtpTasks, WaitingFromTheTasksOwnCallbackIsADeadlock)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    int h = SmtpConnectA("localhost", peer->port(), 20, SMTP_OPTION_EXTENDED, nullptr, nullptr);
    ASSERT_NE(h, -1);
    g_taskId = SmtpAsyncSendMessageA(h, "a@b.c", "x@y.z", "Subject: s\r\n\r\nx\r\n", 0, SMTP_MESSAGE_MEMORY,
                                     &waitOnItself, 0);
    ASSERT_GT(g_taskId, 0);
    // error starts at 1, so that a 0 afterwards was written by the wait.
    uint32_t elapsed = 0, error = 1;
    // A wait from another thread succeeds, and the task ends without error, so the refused wait
    // inside the callback did it no harm.
    EXPECT_EQ(SmtpTaskWait(g_taskId, 0xFFFFFFFFu, 0, &elapsed, &error), 1);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(g_selfWait.waitResult, 0u);
    EXPECT_EQ(g_selfWait.waitError, TV_ERROR_THREAD_DEADLOCK);
    SmtpDisconnect(h);
}

TEST_F(SmtpTasks, SubmissionComposesAndKeepsBccOutOfTheContent)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "one.txt", "first attachment\n");
    // The length is given because the first byte is zero and would otherwise end the string before
    // it began.
    testsupport::writeFile(dir / "two.bin", std::string("\x00\x01\x02\xff", 4));
    // The blanks around the semicolon are not part of the paths; both files have to be found.
    std::string attach = (dir / "one.txt").string() + " ; " + (dir / "two.bin").string();
    std::string host = "localhost";
    SMTPSERVER server{host.c_str(), "alert", "s3cret", peer->port(), 20, SMTP_OPTION_EXTENDED, 0};
    SMTPMESSAGEEX m{};
    m.dwSize = sizeof m;
    m.lpszFrom = "Doriel <alert@site.test>";
    m.lpszTo = "guard@site.test";
    m.lpszBcc = "hidden@site.test";
    m.lpszSubject = "Alarm";
    // Blanks around the name and the value are trimmed, and the line without a colon is left out
    // without failing the submission.
    m.lpszHeaders = "  X-Site  :  North  \r\nno colon here\r\n";
    m.lpszText = "Door forced.\n";
    m.lpszHTML = "<p>Door forced.</p>";
    m.lpszAttach = attach.c_str();
    m.nCharSet = 10;
    m.nEncType = 2;
    Calls calls;
    ASSERT_EQ(SmtpSubmitMessageExA(&server, &m, 0, &recordTask, reinterpret_cast<uintptr_t>(&calls)), 0)
        << std::hex << SmtpGetLastError();
    EXPECT_EQ(calls.events.front(), SMTP_EVENT_CONNECT);
    EXPECT_EQ(calls.events.back(), SMTP_EVENT_DISCONNECT);
    EXPECT_EQ(peer->next("MAIL "), "alert@site.test");
    // Both must be envelope recipients, whereas the content below must not name the hidden one.
    // They are sorted because their order is not part of the check.
    std::vector<std::string> rcpts{peer->next("RCPT "), peer->next("RCPT ")};
    std::sort(rcpts.begin(), rcpts.end());
    EXPECT_EQ(rcpts, (std::vector<std::string>{"guard@site.test", "hidden@site.test"}));
    std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_EQ(content.find("hidden@site.test"), std::string::npos);
    // Python's own mail parser judges the result, independently of the library. Zero defects means
    // well-formed parts, and repr puts quotes around the header's value so that a leftover blank
    // would show.
    auto parsed = testsupport::run(
        {testsupport::python(), "-c",
         "import sys, email\n"
         "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
         "d = sum(len(p.defects) for p in m.walk())\n"
         "types = [p.get_content_type() for p in m.walk()]\n"
         "names = [p.get_filename() for p in m.walk() if p.get_filename()]\n"
         "print(d, repr(m['X-Site']), 'text/html' in types, 'text/plain' in types, names)\n"},
        content);
    EXPECT_EQ(parsed.out, "0 'North' True True ['one.txt', 'two.bin']\n") << parsed.err;

    // Neither text nor HTML: refused before anything, no callback.
    m.lpszText = nullptr;
    // A null text and an empty HTML string both count as absent, which leaves the message without
    // a body.
    m.lpszHTML = "";
    calls.events.clear();
    EXPECT_EQ(SmtpSubmitMessageExA(&server, &m, 0, &recordTask, reinterpret_cast<uintptr_t>(&calls)), -1);
    EXPECT_EQ(SmtpGetLastError(), TV_ERROR_NO_MESSAGE_TEXT);
    EXPECT_TRUE(calls.events.empty());

    // The asynchronous form runs the same submission as a task.
    m.lpszHTML = "<p>again</p>";
    // The same structures are used again. The earlier message's DATA entry has been read already,
    // so the next one found is this task's.
    int id = SmtpAsyncSubmitMessageExA(&server, &m, 0, nullptr, 0);
    ASSERT_GT(id, 0);
    uint32_t error = 1;
    EXPECT_EQ(SmtpTaskWait(id, 0xFFFFFFFFu, 0, nullptr, &error), 1);
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(peer->next("DATA ").empty());
}

// A submission whose attachment or extra header cannot be added fails with that error and sends
// nothing; the mail is never delivered without a part it was given.
TEST_F(SmtpTasks, SubmissionStopsAtAPartThatCannotBeAdded)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "there.txt", "present\n");
    std::string there = (dir / "there.txt").string(), missing = (dir / "missing.txt").string();
    // The file that exists comes first, so the failure arises when one part has already been
    // accepted, and still nothing may go out.
    std::string both = there + ";" + missing;
    SMTPSERVER server{"localhost", nullptr, nullptr, peer->port(), 20, SMTP_OPTION_EXTENDED, 0};
    struct Case {
        const char* name;
        // A line with a colon but a blank in its name is an error, unlike a line without a colon,
        // which the test above sees skipped.
        const char* headers;
        const char* attach;
        uint32_t error;
    } cases[] = {
        {"missing attachment", nullptr, missing.c_str(), TV_ERROR_FILE_NOT_FOUND},
        {"second attachment missing", nullptr, both.c_str(), TV_ERROR_FILE_NOT_FOUND},
        {"header name with a blank", "X-Site: North\r\nX Door: 3\r\n", nullptr, TV_ERROR_INVALID_MESSAGE_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMTPMESSAGEEX m{};
        m.dwSize = sizeof m;
        m.lpszFrom = "alert@site.test";
        m.lpszTo = "guard@site.test";
        // The case's name is the subject, so a message that did get out could be told from the
        // whole one.
        m.lpszSubject = c.name;
        m.lpszHeaders = c.headers;
        m.lpszText = "Door forced.\n";
        m.lpszAttach = c.attach;
        EXPECT_EQ(SmtpSubmitMessageExA(&server, &m, 0, nullptr, 0), -1);
        EXPECT_EQ(SmtpGetLastError(), c.error);
    }
    // Only the submission that could be composed whole reaches the server.
    SMTPMESSAGEEX whole{};
    whole.dwSize = sizeof whole;
    whole.lpszFrom = "alert@site.test";
    whole.lpszTo = "guard@site.test";
    whole.lpszSubject = "whole";
    whole.lpszText = "Door forced.\n";
    whole.lpszAttach = there.c_str();
    ASSERT_EQ(SmtpSubmitMessageExA(&server, &whole, 0, nullptr, 0), 0) << std::hex << SmtpGetLastError();
    // The peer's entries come in order, so a message sent by one of the failing cases would be
    // read here first and the subject would not match.
    std::string content = SmtpPeer::fromHex(peer->next("DATA "));
    EXPECT_NE(content.find("Subject: whole"), std::string::npos) << content;
}
