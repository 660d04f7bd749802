#pragma once
// The sound service over Qt Multimedia: one QAudioSink per voice on the default output.
// Lives on the UI thread; the output list is read when first needed.
#include "platform/Sound.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>

class QAudioSink;
class QBuffer;

namespace platform {

class QtSoundService : public QObject, public SoundService {
    Q_OBJECT
public:
    // withDevices false: behave as a machine without any output.
    explicit QtSoundService(bool withDevices = true);
    ~QtSoundService() override;

    bool canPlay() const override;
    uint32_t start(const WaveFormat& format, const QByteArray& samples, Done done, Voice& voice) override;
    void stop(Voice voice) override;
    bool position(Voice voice, uint32_t& ms) const override;
    uint32_t playSync(const WaveFormat& format, const QByteArray& samples) override;

private:
    struct Playing {
        QAudioSink* sink = nullptr;
        QBuffer* buffer = nullptr;
        Done done;
    };
    void finish(Voice voice, bool ended);
    bool m_withDevices;
    std::map<Voice, Playing> m_voices;
    Voice m_next = 1;
};

}  // namespace platform
