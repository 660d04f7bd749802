/*
 * Loads the reader library and looks up two sets of functions: the entry points a reader calls,
 * kept as plain pointers, and the test's own controls. A report sent through the peer socket
 * arrives at the reading handle as one packet. The library's state is shared and is reset at both
 * ends of a FakeReader's life, so only one should live at a time.
 */
#pragma once
// The test reader library (FakeHIDApi.so) loaded by path, with its controls.
#include "users/CardReader.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

struct FakeReader {
    void* h = nullptr;
    ReaderEntryPoints points;
    int (*peer)() = nullptr;
    void (*reset)(int) = nullptr;
    int (*feature)(unsigned char*, int) = nullptr;
    int (*openCount)() = nullptr;

    explicit FakeReader(int failInterface = -1)
    {
        h = ::dlopen(DORIEL_FAKE_HIDAPI, RTLD_NOW | RTLD_LOCAL);
        // h stays null and so do the controls, so check h before send or vanish.
        if (!h)
            return;
        points.openFirst = ::dlsym(h, "OpenFirstHIDDevice");
        points.openNext = ::dlsym(h, "OpenNextHIDDevice");
        points.close = ::dlsym(h, "CloseHIDDevice");
        points.setFeature = ::dlsym(h, "SetFeature");
        points.getFeature = ::dlsym(h, "GetFeature");
        points.exists = ::dlsym(h, "HIDDeviceExist");
        peer = reinterpret_cast<int (*)()>(::dlsym(h, "FakeHidPeer"));
        reset = reinterpret_cast<void (*)(int)>(::dlsym(h, "FakeHidReset"));
        feature = reinterpret_cast<int (*)(unsigned char*, int)>(::dlsym(h, "FakeHidFeature"));
        openCount = reinterpret_cast<int (*)()>(::dlsym(h, "FakeHidOpenCount"));
        reset(failInterface);
    }
    ~FakeReader()
    {
        if (h) {
            reset(-1);
            ::dlclose(h);
        }
    }
    // One input report: report number 0, the count, the data (padded to 33 bytes).
    bool send(const std::vector<uint8_t>& data, int count = -1) const
    {
        // Two bytes of header leave 31 for data. A given count replaces the true size, so a report
        // can claim more than it holds.
        std::vector<uint8_t> r(33, 0);
        r[1] = uint8_t(count < 0 ? int(data.size()) : count);
        for (size_t i = 0; i < data.size() && i < 31; ++i)
            r[2 + i] = data[i];
        return ::send(peer(), r.data(), r.size(), MSG_NOSIGNAL) == 33;
    }
    static std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
    // Shuts the socket down without closing it; the descriptor stays with the library, and reset
    // closes it.
    void vanish() const { ::shutdown(peer(), SHUT_RDWR); }
};
