#pragma once
// Plays one RIFF WAVE sound from a file, an open file or a resource, through the sound
// service (optionally looping, with notices to an owner) or synchronously. The owner gets
// the notices as COXSoundNotice events: 0x80F1 ended, 0x80F2 a loop reached its end, 0x80F3
// before a restart (set answer nonzero to end the loop instead).
#include "platform/Archive.h"
#include "platform/Sound.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdint>

class COXSound;

class COXSoundNotice : public QEvent {
public:
    static constexpr int kEnded = 0x80F1;
    static constexpr int kLooped = 0x80F2;
    static constexpr int kRestart = 0x80F3;
    COXSoundNotice(int type, COXSound* sound) : QEvent(QEvent::Type(type)), sound(sound) {}
    COXSound* sound;
    long answer = 0;
};

// The hidden object that receives the end of every voice and hands it to its sound, if that
// sound still exists and is still the play that ended.
class COXSoundWnd : public QObject {
    Q_OBJECT
public:
    static constexpr int kDone = 0x80F0;
    static COXSoundWnd& sink();
    bool event(QEvent* e) override;

private:
    COXSoundWnd();
};

class COXSound {
public:
    enum SourceKind : uint32_t { kFile = 0, kOpenFile = 1, kResource = 2, kNone = 3 };
    struct Source {
        uint32_t kind = kNone;
        uint32_t module = 0;
        uint32_t identifier = 0;
        QString path;
    };

    COXSound();
    virtual ~COXSound();
    COXSound(const COXSound&) = delete;
    COXSound& operator=(const COXSound&) = delete;

    virtual void Serialize(platform::CArchive& ar);

    static bool CanPlay();
    bool Open(const QString& path);
    bool LoadFromFile(QIODevice& file);
    // A "WAVE" resource: <module folder or ":/sounds">/<identifier>.wav.
    bool OpenResource(uint32_t identifier, const QString& module = {});
    bool Play(bool loop = false, bool useDevice = true);
    void Stop();
    void SetNotifyWindow(QObject* owner) { m_owner = owner; }

    bool IsPlaying() const { return m_playing; }
    bool IsDevicePlay() const { return m_devicePlay; }
    bool IsLooping() const { return m_loop; }
    uint32_t GetLastError() const { return m_lastError; }
    bool GetFormat(platform::WaveFormat& out) const;
    static QString GetErrorText(uint32_t code);
    bool GetPosition(uint32_t& ms) const;
    const Source& source() const { return m_source; }
    const QByteArray& image() const { return m_image; }

    // Chunk walk of the loaded image (see findWaveChunks).
    bool FindChunks(platform::WaveChunks& out) const;

private:
    friend class COXSoundWnd;
    bool StartDevice();
    void CloseDevice();
    void OnPlaybackDone();
    bool notify(int type, long* answer = nullptr);  // false when this object went away
    void freeImage();

    QObject* m_owner = nullptr;
    uint32_t m_resourceId = 0;
    QString m_fileName;
    QByteArray m_image;
    bool m_playing = false;
    bool m_devicePlay = false;
    bool m_loop = false;
    uint32_t m_lastError = platform::MMSYSERR_NOERROR;
    platform::SoundService::Voice m_voice = 0;
    platform::WaveFormat m_format;
    Source m_source;
    uint64_t m_serial;         // registry key: never reused, unlike an address
    uint64_t m_playCount = 0;  // which start a completion belongs to
};
