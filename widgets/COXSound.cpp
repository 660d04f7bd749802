/*
 * Plays a wave held wholly in memory, on a device voice or synchronously. Open, LoadFromFile or
 * OpenResource fills the image, and Play locates its chunks and starts the output. When a voice
 * ends, a posted event reaches the one sink object, which looks the sound up by its serial and
 * calls OnPlaybackDone to loop or finish. The registry of live sounds shows both the sink and
 * notify whether a sound still exists.
 */
#include "widgets/COXSound.h"

#include "platform/StoreFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unordered_map>

namespace {

// No sound the client plays is longer: a larger file is not read.
constexpr int64_t kSoundLimit = int64_t(64) << 20;

// No lock guards the map, so sounds must be created, looked up and destroyed on one thread.
std::unordered_map<uint64_t, COXSound*>& registry()
{
    static std::unordered_map<uint64_t, COXSound*> live;
    return live;
}
// Serials are not reused, so an old event cannot reach a new sound that happens to get the same
// address.
uint64_t g_nextSerial = 1;

class DoneEvent : public QEvent {
public:
    DoneEvent(uint64_t serial, uint64_t play) : QEvent(QEvent::Type(COXSoundWnd::kDone)), serial(serial), play(play) {}
    uint64_t serial;
    uint64_t play;
};

COXSound* lookUp(uint64_t serial)
{
    auto it = registry().find(serial);
    return it == registry().end() ? nullptr : it->second;
}

}  // namespace

COXSoundWnd::COXSoundWnd() { setObjectName(QStringLiteral("COXSoundWnd Notification Sink")); }

COXSoundWnd& COXSoundWnd::sink()
{
    static COXSoundWnd w;
    return w;
}

bool COXSoundWnd::event(QEvent* e)
{
    if (e->type() != QEvent::Type(kDone))
        return QObject::event(e);
    auto* d = static_cast<DoneEvent*>(e);
    // A notice for a sound that is gone, or for an earlier play of it, is dropped.
    COXSound* s = lookUp(d->serial);
    // If play 1 was stopped and play 2 started, the late notice carries 1 while m_playCount is 2,
    // and the new play goes on.
    if (s && s->m_playing && s->m_playCount == d->play)
        s->OnPlaybackDone();
    return true;
}

COXSound::COXSound() : m_serial(g_nextSerial++)
{
    // The sink lives in the thread that first asks for it, and that thread's event loop delivers
    // the done events.
    COXSoundWnd::sink();
    registry()[m_serial] = this;
}

COXSound::~COXSound()
{
    Stop();
    CloseDevice();
    freeImage();
    registry().erase(m_serial);
}

bool COXSound::CanPlay() { return platform::SoundService::current().canPlay(); }

void COXSound::freeImage() { m_image = QByteArray(); }

bool COXSound::Open(const QString& path)
{
    m_resourceId = 0;
    m_fileName = path;
    QByteArray bytes = platform::storefile::readAll(path, kSoundLimit).value_or(QByteArray());
    QBuffer f(&bytes);
    if (!f.open(QIODevice::ReadOnly) || !LoadFromFile(f))
        return false;
    // Has to follow LoadFromFile, which marks the source as kOpenFile. The absolute path lets
    // Serialize reopen the file from another working directory.
    m_source = Source{kFile, 0, 0, QFileInfo(path).absoluteFilePath()};
    return true;
}

bool COXSound::LoadFromFile(QIODevice& file)
{
    // Reading starts at the current position: size 1000 at position 200 gives 800 bytes. An empty
    // rest fails before the current sound is stopped.
    const qint64 length = file.isSequential() ? file.bytesAvailable() : file.size() - file.pos();
    if (length <= 0)
        return false;
    Stop();
    CloseDevice();
    freeImage();
    m_image = file.read(length);
    if (m_image.isEmpty())
        return false;
    m_source.kind = kOpenFile;
    return true;
}

bool COXSound::OpenResource(uint32_t identifier, const QString& module)
{
    const QString folder = module.isEmpty() ? QStringLiteral(":/sounds") : module;
    const QByteArray data =
        platform::storefile::readAll(folder + QLatin1Char('/') + QString::number(identifier) + QStringLiteral(".wav"),
                                     kSoundLimit)
            .value_or(QByteArray());
    // Tested before Stop, so a missing resource leaves the current sound playing.
    if (data.isEmpty())
        return false;
    m_resourceId = identifier;
    m_fileName.clear();
    Stop();
    CloseDevice();
    freeImage();
    m_image = data;
    m_source = Source{kResource, 0, identifier, module};
    return true;
}

bool COXSound::FindChunks(platform::WaveChunks& out) const
{
    return platform::findWaveChunks(reinterpret_cast<const uint8_t*>(m_image.constData()), size_t(m_image.size()), out);
}

void COXSound::CloseDevice()
{
    if (m_voice)
        platform::SoundService::current().stop(m_voice);
    m_voice = 0;
}

bool COXSound::StartDevice()
{
    if (m_image.isEmpty())
        return false;
    CloseDevice();
    platform::WaveChunks c;
    if (!FindChunks(c))
        return false;
    m_format =
        platform::readWaveFormat(reinterpret_cast<const uint8_t*>(m_image.constData()) + c.fmtOffset, c.fmtLength);
    // A deep copy, so m_image can be replaced while the service still uses the samples.
    const QByteArray samples(m_image.constData() + c.dataOffset, qsizetype(c.dataLength));
    const uint64_t serial = m_serial;
    // Each start takes a new number, loop rounds included, before the callback captures it.
    const uint64_t play = ++m_playCount;
    // The completion names this object by its serial and play, never by its address.
    auto done = [serial, play] { QCoreApplication::postEvent(&COXSoundWnd::sink(), new DoneEvent(serial, play)); };
    platform::SoundService::Voice v = 0;
    const uint32_t r = platform::SoundService::current().start(m_format, samples, done, v);
    if (r != platform::MMSYSERR_NOERROR) {
        m_lastError = r;
        return false;
    }
    m_voice = v;
    m_playing = true;
    m_devicePlay = true;
    return true;
}

bool COXSound::Play(bool loop, bool useDevice)
{
    Stop();
    if (useDevice) {
        if (!StartDevice())
            return false;
        m_playing = true;
        m_loop = loop;
        return true;
    }
    // The synchronous way leaves m_playing and m_voice alone and leads to no notices.
    platform::WaveChunks c;
    if (!FindChunks(c))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(m_image.constData());
    const uint32_t r = platform::SoundService::current().playSync(
        platform::readWaveFormat(p + c.fmtOffset, c.fmtLength),
        QByteArray(m_image.constData() + c.dataOffset, qsizetype(c.dataLength)));
    return r == platform::MMSYSERR_NOERROR;
}

// Clearing m_playing also makes the sink drop a done event already queued, so a stopped sound
// sends no kEnded.
void COXSound::Stop()
{
    if (!m_playing)
        return;
    CloseDevice();
    m_playing = false;
}

// False means the owner's handler deleted this sound, and the caller must return without touching
// a member; the serial is copied beforehand for that reason. With no owner the answer stays as it
// was, so a loop goes on.
bool COXSound::notify(int type, long* answer)
{
    if (!m_owner)
        return true;
    const uint64_t serial = m_serial;
    COXSoundNotice n(type, this);
    QCoreApplication::sendEvent(m_owner, &n);
    if (answer)
        *answer = n.answer;
    // The owner may have deleted this sound while handling the notice.
    return lookUp(serial) == this;
}

void COXSound::OnPlaybackDone()
{
    m_voice = 0;  // the voice has ended: nothing left to stop
    if (m_loop) {
        if (!notify(COXSoundNotice::kLooped))
            return;
        // The owner may call Stop() while handling a notice, so m_playing is tested again after
        // each one. An answer of 0 allows the restart.
        if (m_playing) {
            long answer = 0;
            if (!notify(COXSoundNotice::kRestart, &answer))
                return;
            if (m_playing && answer == 0 && StartDevice())
                return;
        }
    }
    // Ended, or a restart refused or failed: the output is closed and the sound stops.
    CloseDevice();
    m_playing = false;
    // Comes last because the owner may delete the sound here; no member is used afterwards.
    notify(COXSoundNotice::kEnded);
}

bool COXSound::GetFormat(platform::WaveFormat& out) const
{
    out = m_format;
    return m_devicePlay;
}

QString COXSound::GetErrorText(uint32_t code) { return platform::SoundService::errorText(code).left(256); }

bool COXSound::GetPosition(uint32_t& ms) const
{
    if (!m_voice || !m_playing)
        return false;
    return platform::SoundService::current().position(m_voice, ms);
}

void COXSound::Serialize(platform::CArchive& ar)
{
    if (ar.IsStoring()) {
        // The wave bytes are not written: a file or resource is loaded again on reading, and other
        // kinds get only their source record back. Both branches must keep the same field order.
        ar << m_source.kind << m_source.module << m_source.identifier;
        ar.WriteString(m_source.path);
        return;
    }
    // Every kind is read as it was written: the four fields.
    Source s;
    ar >> s.kind >> s.module >> s.identifier;
    s.path = ar.ReadString();
    if (s.kind == kFile)
        Open(s.path);
    else if (s.kind == kResource)
        OpenResource(s.identifier, s.path);
    else
        m_source = s;
}
