#pragma once
// The anti-passback state of every user of one controller (15,000 users): an inside map and an
// undetermined map of 1,875 bytes each (user u is bit u % 8 of byte u / 8), and the frames that
// write one user's state, read the maps in pieces, reset them and read the controller's
// configuration. Two models are served, 13 and 22; others get no frames. No write ever goes
// past a map's last byte, and replies are length-checked before anything is copied.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class AntiPassMap {
public:
    static constexpr int kUsers = 15000;
    static constexpr int kBytes = kUsers / 8;
    static_assert(kBytes == 1875);
    enum State { Outside = 0, Inside = 1, Unknown = 2 };

    AntiPassMap() { fillUnknown(); }
    void fillUnknown()
    {
        inside.fill(0xFF);
        unknown.fill(0xFF);
    }
    State state(int user) const;
    void setState(int user, State s);
    bool isInside(int user) const { return state(user) == Inside; }

    std::array<uint8_t, kBytes> inside{};
    std::array<uint8_t, kBytes> unknown{};
};

// The controller side: one controller (area, node, model) and its parking lot.
class AntiPassLink {
public:
    // Sends one frame (pointer at its length byte): the link's result, the reply and its length.
    using Send =
        std::function<int(uint8_t area, const uint8_t* frame, uint8_t* reply, size_t capacity, size_t* length)>;
    using Wait = std::function<void(int ms)>;

    struct Config {
        std::array<uint8_t, 16> doors{};
        uint8_t kind = 0;  // 19: a car-park controller
        uint8_t subType = 0;
        int space = 0, inside = 0;  // the controller's counts
        std::array<int, 16> lotSpace{}, lotInside{};
        bool carPark() const { return kind == 19; }
    };

    AntiPassLink(Send send, Wait wait);

    int area = 0;
    int node = 1;
    int model = 0;
    int lot = 0;

    static bool served(int model) { return model == 13 || model == 22; }
    // 1 on success or when the model has no such frame; 0 after the error box.
    int SetUserAntiState(int user, AntiPassMap::State state);
    // Reads the bytes of users first .. last into both maps; true on success.
    bool ReadAntiStates(int first, int last, AntiPassMap& map);
    // Resets the states (model 13: all users; model 22: users first .. last).
    bool Reset(int first, int last);
    // The configuration read; false after the error box (or the firmware box).
    bool ReadConfig(Config& config);

    // Frames from the length byte on.
    std::vector<uint8_t> writeFrame(int user, AntiPassMap::State state) const;
    std::vector<uint8_t> readFrame(int firstByte, int count, int flag) const;

private:
    // One exchange; the reply when its code is `code` and it holds at least minLength bytes.
    bool exchange(const std::vector<uint8_t>& frame, int code, std::vector<uint8_t>& reply, size_t minLength = 3);
    void error();

    Send m_send;
    Wait m_wait;
};
