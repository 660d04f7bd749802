/*
 * Turns sound requests into a sample format and a block of samples, and hands them to whichever
 * service is current. Alerts and WAVE data go to start() and do not wait, while beep() goes to
 * playSync(). The common code builds tones and reads files; a concrete service supplies only the
 * playing. RecordingSoundService takes the place of the current service while it exists, keeps a
 * record of each accepted sound and ends voices by its clock when pump() is called.
 */
#include "platform/Sound.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/QtSoundService.h"
#include "platform/StoreFile.h"

#include <QSet>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>

namespace platform {

namespace {
// Null means that no service is installed and current() falls back to the Qt one. The pointer does
// not own its target.
std::atomic<SoundService*> g_current{nullptr};
constexpr uint32_t kToneRate = 22050;
}  // namespace

SoundService& SoundService::current()
{
    if (SoundService* s = g_current.load())
        return *s;
    // Built only when first needed, so a program that installs its own service beforehand does not
    // create the Qt one here.
    static QtSoundService system;
    return system;
}

void SoundService::install(SoundService* service) { g_current.store(service); }

WaveFormat SoundService::toneFormat()
{
    WaveFormat f;
    f.formatTag = f.subFormat = WAVE_FORMAT_PCM;
    f.channels = 1;
    f.samplesPerSec = kToneRate;
    f.bitsPerSample = 16;
    // One channel of 16 bits makes 2 bytes a frame, and so 44100 bytes a second. These fields must
    // agree with the samples that tone() makes.
    f.blockAlign = 2;
    f.avgBytesPerSec = kToneRate * 2;
    return f;
}

QByteArray SoundService::tone(uint32_t freq, uint32_t ms)
{
    // The product is taken in 64 bits because 22050 * ms passes 32 bits from 194784 ms on. For 100
    // ms this gives 2205 samples, or 4410 bytes.
    const size_t n = size_t(uint64_t(kToneRate) * ms / 1000);
    QByteArray out(qsizetype(2 * n), '\0');
    // Short ramps at both ends keep the tone from clicking.
    const size_t ramp = std::min<size_t>(n / 2, kToneRate / 200);
    for (size_t i = 0; i < n; ++i) {
        double gain = 0.5;
        if (ramp && i < ramp)
            gain *= double(i) / double(ramp);
        else if (ramp && n - 1 - i < ramp)
            gain *= double(n - 1 - i) / double(ramp);
        const double v = gain * std::sin(2.0 * M_PI * double(freq) * double(i) / kToneRate);
        // The gain is at most 0.5, so the rounded sample stays within about 16384 either way and
        // fits in 16 bits.
        rec::putLe16(reinterpret_cast<uint8_t*>(out.data()), 2 * i, uint16_t(int16_t(std::lround(v * 32767.0))));
    }
    return out;
}

SoundService::Tone SoundService::messageTone(uint32_t type)
{
    // The plain beep has all bits set and would be masked to 0xF0, so it is tested before the
    // mask. For other kinds only the icon bits count: 0x31 is treated as 0x30 and gives 550 Hz for
    // 200 ms.
    switch (type == MB_SIMPLEBEEP ? type : (type & 0xF0)) {
    case 0x10: return {440, 300};  // error
    case 0x20: return {660, 150};  // question
    case 0x30: return {550, 200};  // warning
    case 0x40: return {990, 150};  // information
    case MB_SIMPLEBEEP: return {750, 100};
    default: return {880, 150};  // MB_OK
    }
}

uint32_t SoundService::durationMs(const WaveFormat& f, size_t bytes)
{
    // Falls back to frame size times rate when the format gives no byte rate, and a length of 0
    // results if that is zero too. At 44100 bytes a second, 4410 bytes last 100 ms.
    const uint64_t perSec = f.avgBytesPerSec ? f.avgBytesPerSec : uint64_t(f.blockAlign) * f.samplesPerSec;
    return perSec ? uint32_t(uint64_t(bytes) * 1000 / perSec) : 0;
}

uint32_t SoundService::playWave(const QByteArray& image)
{
    WaveChunks c;
    const auto* p = reinterpret_cast<const uint8_t*>(image.constData());
    if (!findWaveChunks(p, size_t(image.size()), c))
        return WAVERR_BADFORMAT;
    Voice v = 0;
    // The samples are copied out of the image, so the voice does not depend on the caller's
    // buffer. The voice number is dropped, which means the caller can't stop this sound.
    return start(readWaveFormat(p + c.fmtOffset, c.fmtLength),
                 QByteArray(image.constData() + c.dataOffset, qsizetype(c.dataLength)), nullptr, v);
}

uint32_t SoundService::playFile(const QString& path)
{
    // Read through the store layer, with a bound: the sound folder may be one others write to,
    // where a file may claim any length (a sparse one costs its planter nothing) or be a pipe.
    const std::optional<QByteArray> image = storefile::readAll(path, kSoundFileLimit);
    if (image)
        return playWave(*image);
    // Read at once, before another call can change errno.
    const int error = errno;
    if (storefile::refused(error)) {
        // Told once a file: an alarm sounds again and again, the operator needs to hear of it once.
        static std::mutex mutex;
        static QSet<QString> told;
        bool first = false;
        {
            // The lock covers only the set, and is released before the operator is told.
            const std::lock_guard lock(mutex);
            first = !told.contains(path);
            told.insert(path);
        }
        if (first)
            storefile::tellNotOpened(path, error);
        else
            logLine("sound", QStringLiteral("did not open %1 (%2)").arg(path, storefile::reasonText(error)));
    }
    return MMSYSERR_INVALPARAM;
}

uint32_t SoundService::messageBeep(uint32_t type)
{
    const Tone t = messageTone(type);
    Voice v = 0;
    return start(toneFormat(), tone(t.freq, t.ms), nullptr, v);
}

bool SoundService::beep(uint32_t freq, uint32_t ms)
{
    // A frequency out of range returns false without reaching the output.
    if (freq < 37 || freq > 32767)
        return false;
    return playSync(toneFormat(), tone(freq, ms)) == MMSYSERR_NOERROR;
}

QString SoundService::errorText(uint32_t code)
{
    switch (code) {
    case MMSYSERR_NOERROR: return QStringLiteral("The command completed successfully.");
    case MMSYSERR_ERROR: return QStringLiteral("An unspecified error occurred in the sound output.");
    case MMSYSERR_BADDEVICEID: return QStringLiteral("The sound output device is not valid.");
    case MMSYSERR_INVALHANDLE: return QStringLiteral("The sound output is not open.");
    case MMSYSERR_NODRIVER: return QStringLiteral("There is no sound output device.");
    case MMSYSERR_NOMEM: return QStringLiteral("There is not enough memory to play the sound.");
    case MMSYSERR_INVALPARAM: return QStringLiteral("The sound could not be read.");
    case WAVERR_BADFORMAT: return QStringLiteral("The sound format is not supported by the output device.");
    default: return QStringLiteral("Unknown sound output error %1.").arg(code);
    }
}

bool MessageBeep(uint32_t type) { return SoundService::current().messageBeep(type) == MMSYSERR_NOERROR; }
bool Beep(uint32_t freq, uint32_t ms) { return SoundService::current().beep(freq, ms); }

// The earlier service is noted before this one takes over, and the destructor puts it back.
// Recorders that overlap must therefore be destroyed in reverse order of creation.
RecordingSoundService::RecordingSoundService(Clock& clock) : m_clock(clock), m_previous(g_current.load())
{
    install(this);
}

RecordingSoundService::~RecordingSoundService() { install(m_previous); }

uint32_t RecordingSoundService::start(const WaveFormat& format, const QByteArray& samples, Done done, Voice& voice)
{
    // Cleared first, so that each failing return leaves the caller with no voice.
    voice = 0;
    if (!m_canPlay)
        return MMSYSERR_NODRIVER;
    if (!isPlayableFormat(format))
        return WAVERR_BADFORMAT;
    // The prepared failure is used up by one call, and only by one that has passed the two checks
    // above.
    if (m_failNext != MMSYSERR_NOERROR) {
        const uint32_t r = m_failNext;
        m_failNext = MMSYSERR_NOERROR;
        return r;
    }
    Played p;
    p.format = format;
    p.samples = samples;
    p.startTick = m_clock.tickMs();
    m_played.push_back(p);
    voice = m_next++;
    m_live[voice] =
        Live{m_played.size() - 1, p.startTick + durationMs(format, size_t(samples.size())), std::move(done)};
    return MMSYSERR_NOERROR;
}

void RecordingSoundService::stop(Voice voice)
{
    auto it = m_live.find(voice);
    if (it == m_live.end())
        return;
    m_played[it->second.index].stopped = true;
    // Erasing the entry also drops its completion, so it will not run.
    m_live.erase(it);
}

bool RecordingSoundService::position(Voice voice, uint32_t& ms) const
{
    auto it = m_live.find(voice);
    if (it == m_live.end())
        return false;
    ms = uint32_t(m_clock.tickMs() - m_played[it->second.index].startTick);
    return true;
}

// Returns at once and records the sound as already ended; the clock is not advanced. A failure set
// by failNextStart() is left for the next start().
uint32_t RecordingSoundService::playSync(const WaveFormat& format, const QByteArray& samples)
{
    if (!m_canPlay)
        return MMSYSERR_NODRIVER;
    if (!isPlayableFormat(format))
        return WAVERR_BADFORMAT;
    Played p;
    p.sync = true;
    p.format = format;
    p.samples = samples;
    p.startTick = m_clock.tickMs();
    p.ended = true;
    m_played.push_back(p);
    return MMSYSERR_NOERROR;
}

void RecordingSoundService::pump()
{
    const uint64_t now = m_clock.tickMs();
    // Completions are gathered first and run after the loop, because one may start or stop voices
    // and so change the map being walked. They run in order of voice number, not of end time, and
    // a voice started by one of them waits for the next pump().
    std::vector<Done> due;
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it->second.endTick <= now) {
            m_played[it->second.index].ended = true;
            if (it->second.done)
                due.push_back(std::move(it->second.done));
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    for (Done& d : due)
        d();
}

}  // namespace platform
