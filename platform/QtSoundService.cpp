/*
 * Plays wave samples through Qt, with one sink and one buffer for each voice in m_voices. start()
 * checks the format, registers the voice and starts its sink; later state changes lead to
 * finish(), which removes the voice and runs its done callback. stop() and a failed sink start
 * also use finish(), but without the callback. playSync() waits for that callback in a nested
 * event loop.
 */
#include "platform/QtSoundService.h"

#include "platform/Bytes.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>

namespace platform {

namespace {

// 24-bit samples have no Qt sample format: widened to 32 bits.
QByteArray widen24(const QByteArray& in)
{
    // Only whole samples are converted; one or two trailing bytes are dropped.
    const qsizetype n = in.size() / 3;
    QByteArray out(n * 4, '\0');
    const auto* s = reinterpret_cast<const uint8_t*>(in.constData());
    auto* d = reinterpret_cast<uint8_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i) {
        // The sample fills the upper three bytes, which keeps its loudness relative to full scale:
        // 56 34 12 becomes 00 56 34 12, or 0x12345600 in little-endian order.
        d[4 * i] = 0;
        d[4 * i + 1] = s[3 * i];
        d[4 * i + 2] = s[3 * i + 1];
        d[4 * i + 3] = s[3 * i + 2];
    }
    return out;
}

}  // namespace

QtSoundService::QtSoundService(bool withDevices) : m_withDevices(withDevices) {}

QtSoundService::~QtSoundService()
{
    for (auto& [voice, p] : m_voices) {
        (void)voice;
        // The sink reads from the buffer, so it is stopped and deleted first. Done callbacks do
        // not run here.
        p.sink->stop();
        delete p.sink;
        delete p.buffer;
    }
}

bool QtSoundService::canPlay() const
{
    return m_withDevices && QCoreApplication::instance() && !QMediaDevices::audioOutputs().isEmpty();
}

uint32_t QtSoundService::start(const WaveFormat& format, const QByteArray& samples, Done done, Voice& voice)
{
    voice = 0;
    if (!canPlay())
        return MMSYSERR_NODRIVER;
    if (!isPlayableFormat(format))
        return WAVERR_BADFORMAT;
    QAudioFormat f;
    f.setSampleRate(int(format.samplesPerSec));
    f.setChannelCount(format.channels);
    QByteArray data = samples;
    switch (format.bitsPerSample) {
    case 8: f.setSampleFormat(QAudioFormat::UInt8); break;
    case 16: f.setSampleFormat(QAudioFormat::Int16); break;
    case 24:
        f.setSampleFormat(QAudioFormat::Int32);
        data = widen24(samples);
        break;
    default:
        f.setSampleFormat(format.subFormat == WAVE_FORMAT_IEEE_FLOAT ? QAudioFormat::Float : QAudioFormat::Int32);
        break;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return MMSYSERR_NODRIVER;
    if (!device.isFormatSupported(f))
        return WAVERR_BADFORMAT;
    auto* buffer = new QBuffer;
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    auto* sink = new QAudioSink(device, f);
    const Voice id = m_next++;
    // Registered before the sink starts, so that a state change during start() finds its voice.
    m_voices[id] = Playing{sink, buffer, std::move(done)};
    connect(sink, &QAudioSink::stateChanged, this, [this, id](QAudio::State s) {
        auto it = m_voices.find(id);
        if (it == m_voices.end())
            return;
        // Idle can also mean that the output ran short of data, so the buffer must be at its end
        // too. finish() is queued because it stops the sink, whose signal is being handled here.
        if (s == QAudio::IdleState && it->second.buffer->atEnd())
            QTimer::singleShot(0, this, [this, id] { finish(id, true); });
        else if (s == QAudio::StoppedState && it->second.sink->error() != QAudio::NoError)
            QTimer::singleShot(0, this, [this, id] { finish(id, true); });
    });
    sink->start(buffer);
    if (sink->error() != QAudio::NoError) {
        finish(id, false);
        return MMSYSERR_ERROR;
    }
    voice = id;
    return MMSYSERR_NOERROR;
}

void QtSoundService::finish(Voice voice, bool ended)
{
    auto it = m_voices.find(voice);
    if (it == m_voices.end())
        return;
    // Taken out of the map before done runs, so the callback may start or stop voices, and a
    // second queued finish() for this id finds nothing.
    Playing p = std::move(it->second);
    m_voices.erase(it);
    // Disconnected first, so the state change caused by stop() does not come back to the handler.
    p.sink->disconnect(this);
    p.sink->stop();
    p.sink->deleteLater();
    p.buffer->deleteLater();
    if (ended && p.done)
        p.done();
}

void QtSoundService::stop(Voice voice) { finish(voice, false); }

bool QtSoundService::position(Voice voice, uint32_t& ms) const
{
    auto it = m_voices.find(voice);
    if (it == m_voices.end())
        return false;
    ms = uint32_t(it->second.sink->processedUSecs() / 1000);
    return true;
}

uint32_t QtSoundService::playSync(const WaveFormat& format, const QByteArray& samples)
{
    QEventLoop loop;
    bool ended = false;
    Voice v = 0;
    const uint32_t r = start(
        format, samples,
        [&] {
            ended = true;
            loop.quit();
        },
        v);
    if (r != MMSYSERR_NOERROR)
        return r;
    // A stalled output must not hang the caller: give up a while after the sound's length.
    QTimer::singleShot(int(durationMs(format, size_t(samples.size()))) + 2000, &loop, &QEventLoop::quit);
    if (!ended)
        loop.exec();
    // After a timeout the voice must end here, because its callback refers to local variables of
    // this call.
    if (!ended)
        stop(v);
    return MMSYSERR_NOERROR;
}

}  // namespace platform
