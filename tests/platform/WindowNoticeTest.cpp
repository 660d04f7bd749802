// The outside program's notice over X11: an Xvfb display of the test's own, three windows of the
// test in the client list (the text elsewhere in the first title, at the start of the second and
// third), and the client messages they receive read back through the test's own connection.
#include "platform/WindowNotice.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TestDisplay {
    QProcess server;
    std::string name;
    xcb_connection_t* c = nullptr;

    TestDisplay()
    {
        // -displayfd 1: the server writes the number it took on its output once it listens.
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("320x240x24")});
        if (!server.waitForStarted(30000))
            return;
        QByteArray out;
        while (!out.contains('\n') && server.waitForReadyRead(30000))
            out += server.readAllStandardOutput();
        if (!out.contains('\n'))
            return;
        name = ":" + out.trimmed().toStdString();
        c = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            c = nullptr;
        }
    }
    ~TestDisplay()
    {
        if (c)
            xcb_disconnect(c);
        server.terminate();
        server.waitForFinished(10000);
    }
    xcb_screen_t* screen() { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }
    xcb_atom_t atom(const char* n)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(n)), n), nullptr), &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    xcb_window_t window(const std::string& title)
    {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen()->root, 0, 0, 40, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen()->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.data());
        xcb_map_window(c, w);
        return w;
    }
    // The window manager's list, as a manager keeps it on the root window.
    void clientList(const std::vector<xcb_window_t>& windows)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen()->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                            uint32_t(windows.size()), windows.data());
        xcb_flush(c);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has them
    }
    // Client messages delivered so far: waits (bounded) for the first, then takes the rest
    // after a round trip.
    std::vector<xcb_client_message_event_t> messages(bool expectOne)
    {
        std::vector<xcb_client_message_event_t> out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto take = [&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
                    out.push_back(*reinterpret_cast<xcb_client_message_event_t*>(e));
                std::free(e);
            }
        };
        while (expectOne && out.empty() && std::chrono::steady_clock::now() < until) {
            take();
            if (out.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        take();
        return out;
    }
};

struct DisplayEnv {
    std::string saved;
    bool had;
    DisplayEnv() : had(std::getenv("DISPLAY") != nullptr)
    {
        if (had)
            saved = std::getenv("DISPLAY");
    }
    ~DisplayEnv()
    {
        if (had)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
};

}  // namespace

TEST(WindowNotice, TheFirstWindowWhoseTitleBeginsWithTheTextGetsTheMessage)
{
    DisplayEnv keep;
    TestDisplay d;
    ASSERT_NE(d.c, nullptr) << "Xvfb did not start";
    setenv("DISPLAY", d.name.c_str(), 1);

    // No client list yet: nobody to tell.
    EXPECT_EQ(platform::postWindowNotice(QStringLiteral("Taiwan VEZOV"), 0x800, 2, 0), platform::NoticeResult::NoWindow);

    const xcb_window_t elsewhere = d.window("Report of Taiwan VEZOV");
    const xcb_window_t first = d.window("Taiwan VEZOV receiver");
    const xcb_window_t second = d.window("Taiwan VEZOV second");
    d.clientList({elsewhere, first, second});
    EXPECT_EQ(platform::postWindowNotice(QStringLiteral("Taiwan VEZOV"), 0x800, 2, 0), platform::NoticeResult::Sent);
    const auto got = d.messages(true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, first);
    EXPECT_EQ(got[0].format, 32);
    EXPECT_EQ(got[0].type, d.atom(platform::kWindowMessageAtom));
    EXPECT_EQ(got[0].data.data32[0], 0x800u);
    EXPECT_EQ(got[0].data.data32[1], 2u);
    EXPECT_EQ(got[0].data.data32[2], 0u);

    // Only the title's start counts.
    d.clientList({elsewhere});
    EXPECT_EQ(platform::postWindowNotice(QStringLiteral("Taiwan VEZOV"), 0x800, 2, 0), platform::NoticeResult::NoWindow);
    EXPECT_TRUE(d.messages(false).empty());

    // Without a display the notice is skipped.
    unsetenv("DISPLAY");
    EXPECT_EQ(platform::postWindowNotice(QStringLiteral("Taiwan VEZOV"), 0x800, 2, 0), platform::NoticeResult::NoDisplay);
}
