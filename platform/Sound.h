#pragma once
// The sound service: what PlaySound, waveOut, MessageBeep and Beep stood for. A voice plays
// one buffer of samples once and reports its end on the UI thread; tones are synthesised.
// The installed service is the Qt Multimedia one by default; tests install a recording one
// that keeps what would play and ends voices when its clock says so.
#include "platform/WaveFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace platform {

class Clock;

// Device results (the values the wave-out functions report).
constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NODRIVER = 6;
constexpr uint32_t MMSYSERR_NOMEM = 7;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t WAVERR_BADFORMAT = 32;

// MessageBeep kinds: the icon values of message boxes, and the plain beep.
constexpr uint32_t MB_SIMPLEBEEP = 0xFFFFFFFF;

class SoundService {
public:
    using Voice = uint64_t;              // 0: none
    using Done = std::function<void()>;  // runs on the UI thread after the last sample

    virtual ~SoundService() = default;

    // True when there is at least one output.
    virtual bool canPlay() const = 0;
    // Starts playing the samples once. done is not called for a voice that was stopped.
    virtual uint32_t start(const WaveFormat& format, const QByteArray& samples, Done done, Voice& voice) = 0;
    virtual void stop(Voice voice) = 0;
    // Milliseconds played; false when the voice is not playing.
    virtual bool position(Voice voice, uint32_t& ms) const = 0;
    // Plays and returns when the samples have played (the synchronous sound call).
    virtual uint32_t playSync(const WaveFormat& format, const QByteArray& samples) = 0;

    // A whole WAVE image, played once without waiting (the alert pop-up's sound).
    uint32_t playWave(const QByteArray& image);
    // A WAVE file played as playWave plays its image. It is read through the store layer: a
    // file that is no regular one of its own or is longer than kSoundFileLimit is not played
    // (MMSYSERR_INVALPARAM) and is told to the operator by name, once a file.
    uint32_t playFile(const QString& path);
    static constexpr int64_t kSoundFileLimit = int64_t(32) << 20;
    // The tone of a message box kind (MB_ICON*, MB_OK or MB_SIMPLEBEEP), without waiting.
    uint32_t messageBeep(uint32_t type);
    // A tone of freq Hz (37 to 32767) for ms milliseconds; returns when it has played.
    bool beep(uint32_t freq, uint32_t ms);

    // 16-bit mono samples of a sine tone at the tone rate.
    static QByteArray tone(uint32_t freq, uint32_t ms);
    static WaveFormat toneFormat();
    // The tone MessageBeep plays for a kind.
    struct Tone {
        uint32_t freq;
        uint32_t ms;
    };
    static Tone messageTone(uint32_t type);
    static QString errorText(uint32_t code);
    static uint32_t durationMs(const WaveFormat& format, size_t bytes);

    static SoundService& current();
    static void install(SoundService* service);  // not owned; nullptr restores the default
};

bool MessageBeep(uint32_t type);
bool Beep(uint32_t freq, uint32_t ms);

// For tests: records every sound and ends voices when the clock has passed their length
// (call pump() after advancing it). Installs itself.
class RecordingSoundService : public SoundService {
public:
    struct Played {
        bool sync = false;
        WaveFormat format;
        QByteArray samples;
        uint64_t startTick = 0;
        bool stopped = false;
        bool ended = false;
    };
    explicit RecordingSoundService(Clock& clock);
    ~RecordingSoundService() override;

    void setCanPlay(bool on) { m_canPlay = on; }
    void failNextStart(uint32_t result) { m_failNext = result; }
    const std::vector<Played>& played() const { return m_played; }
    void clear() { m_played.clear(); }
    // Ends every voice whose samples have played by now; runs their completions.
    void pump();

    bool canPlay() const override { return m_canPlay; }
    uint32_t start(const WaveFormat& format, const QByteArray& samples, Done done, Voice& voice) override;
    void stop(Voice voice) override;
    bool position(Voice voice, uint32_t& ms) const override;
    uint32_t playSync(const WaveFormat& format, const QByteArray& samples) override;

private:
    struct Live {
        size_t index;
        uint64_t endTick;
        Done done;
    };
    Clock& m_clock;
    bool m_canPlay = true;
    uint32_t m_failNext = MMSYSERR_NOERROR;
    std::vector<Played> m_played;
    std::map<Voice, Live> m_live;
    Voice m_next = 1;
    SoundService* m_previous;
};

}  // namespace platform
