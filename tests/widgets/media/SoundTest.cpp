// The sound player on the recording sound service: WAVE files made by Python's wave module
// and struct; completions driven by a manual clock.
#include "tests/widgets/media/MediaTestSupport.h"
#include "tests/widgets/WidgetTestSupport.h"

#include "platform/Clock.h"
#include "platform/Sound.h"
#include "widgets/COXSound.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include <memory>
#include <vector>

namespace {

// An owner that records the notices it gets and answers 0x80F3 as told.
class Owner : public QObject {
public:
    std::vector<int> notices;
    long restartAnswer = 0;
    std::function<void()> onNotice;
    bool event(QEvent* e) override
    {
        // The sound notices, 0x80F1 to 0x80F3, are recorded; other events keep QObject's handling.
        if (e->type() < QEvent::Type(COXSoundNotice::kEnded) || e->type() > QEvent::Type(COXSoundNotice::kRestart))
            return QObject::event(e);
        notices.push_back(int(e->type()));
        // The answer goes back to the sender inside the event object.
        if (e->type() == QEvent::Type(COXSoundNotice::kRestart))
            static_cast<COXSoundNotice*>(e)->answer = restartAnswer;
        // Runs after the event has been dealt with, since the callback may delete the sound that
        // sent it.
        if (onNotice)
            onNotice();
        return true;
    }
};

struct Rig {
    Rig() { widgettest::app(); }
    // Declared before sound, which is built from it and so has to be constructed later and
    // destroyed earlier.
    platform::ManualClock clock;
    platform::RecordingSoundService sound{clock};
    // Lets the clock pass the sound's length and delivers the completions.
    void finish(uint32_t ms)
    {
        // The order counts: the clock passes the end, pump posts the completions that are due, and
        // the last call delivers them to the sounds.
        clock.advanceMs(ms);
        sound.pump();
        QCoreApplication::sendPostedEvents();
    }
};

QByteArray pcm(const char* name) { return QByteArray::fromStdString(testsupport::readFile(media::fixtures() / (std::string(name) + ".pcm"))); }

}  // namespace

TEST(Sound, WaveFilesGiveTheirFormatAndSamples)
{
    Rig rig;
    struct Case {
        const char* file;
        bool plays;
        uint32_t lastError;   // after a refused play
        uint16_t tag, channels, bits;
        uint32_t rate;
        const char* samples;  // .pcm to compare, or null
    };
    // There are two kinds of refusal. A file whose chunks cannot be used reports no format and
    // leaves the last error at 0, while a format that was read but cannot be played gives
    // WAVERR_BADFORMAT. In the second case GetFormat returns false and still fills the fields, as
    // for adpcm.wav with tag 2 and 4 bits.
    const Case cases[] = {
        {"pcm8.wav", true, 0, 1, 1, 8, 8000, "pcm8"},
        {"pcm16.wav", true, 0, 1, 2, 16, 22050, "pcm16"},
        {"pcm24.wav", true, 0, 1, 1, 24, 44100, "pcm24"},
        {"pcm32.wav", true, 0, 1, 1, 32, 8000, "pcm32"},
        {"float.wav", true, 0, 3, 1, 32, 8000, "float"},
        {"oddchunk.wav", true, 0, 1, 1, 8, 8000, "oddchunk"},
        {"shortdata.wav", true, 0, 1, 1, 8, 8000, "shortdata"},
        {"fmt12.wav", false, 0, 0, 0, 0, 0, nullptr},
        {"fmt14.wav", false, platform::WAVERR_BADFORMAT, 1, 1, 0, 8000, nullptr},
        {"nodata.wav", false, 0, 0, 0, 0, 0, nullptr},
        {"hugechunk.wav", false, 0, 0, 0, 0, 0, nullptr},
        {"adpcm.wav", false, platform::WAVERR_BADFORMAT, 2, 1, 4, 8000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Empties the recording, so that played()[0] below belongs to the current file.
        rig.sound.clear();
        COXSound s;
        // Opening succeeds for the broken files too, because the content is judged later, by Play
        // and GetFormat.
        ASSERT_TRUE(s.Open(media::fixture(c.file)));
        EXPECT_EQ(s.source().kind, COXSound::kFile);
        EXPECT_EQ(s.Play(false, true), c.plays);
        EXPECT_EQ(s.IsPlaying(), c.plays);
        EXPECT_EQ(s.GetLastError(), c.lastError);
        platform::WaveFormat f;
        EXPECT_EQ(s.GetFormat(f), c.plays);
        EXPECT_EQ(f.formatTag, c.tag);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.bitsPerSample, c.bits);
        EXPECT_EQ(f.samplesPerSec, c.rate);
        ASSERT_EQ(rig.sound.played().size(), c.plays ? 1u : 0u);
        if (c.samples) {
            EXPECT_EQ(rig.sound.played()[0].samples, pcm(c.samples));
        }
    }
}

TEST(Sound, LoopNoticesComeInOrderAndAnAnswerEndsTheLoop)
{
    Rig rig;
    Owner owner;
    COXSound s;
    s.SetNotifyWindow(&owner);
    ASSERT_TRUE(s.Open(media::fixture("pcm8.wav")));   // 800 samples at 8 kHz: 100 ms
    ASSERT_TRUE(s.Play(true, true));
    // At the end of the first pass 0x80F2 comes first, then 0x80F3 asks whether to go on; the
    // answer 0 lets the second play start.
    rig.finish(100);
    EXPECT_EQ(owner.notices, (std::vector<int>{0x80F2, 0x80F3}));
    EXPECT_TRUE(s.IsPlaying());
    EXPECT_EQ(rig.sound.played().size(), 2u);   // restarted
    owner.notices.clear();
    // An answer other than 0 ends the loop: 0x80F1 follows and the number of plays stays at 2.
    owner.restartAnswer = 1;
    rig.finish(100);
    EXPECT_EQ(owner.notices, (std::vector<int>{0x80F2, 0x80F3, 0x80F1}));
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_EQ(rig.sound.played().size(), 2u);
    uint32_t ms = 0;
    EXPECT_FALSE(s.GetPosition(ms));
}

TEST(Sound, AnEndedSoundStopsWithOrWithoutOwner)
{
    Rig rig;
    for (bool withOwner : {false, true}) {
        SCOPED_TRACE(withOwner);
        Owner owner;
        COXSound s;
        if (withOwner)
            s.SetNotifyWindow(&owner);
        ASSERT_TRUE(s.Open(media::fixture("pcm8.wav")));
        ASSERT_TRUE(s.Play(false, true));
        // The sound lasts 100 ms: 40 pass here, and finish(60) below takes it exactly to its end.
        rig.clock.advanceMs(40);
        uint32_t ms = 0;
        EXPECT_TRUE(s.GetPosition(ms));
        EXPECT_EQ(ms, 40u);
        rig.finish(60);
        EXPECT_FALSE(s.IsPlaying());
        EXPECT_EQ(owner.notices, withOwner ? std::vector<int>{0x80F1} : std::vector<int>{});
    }
}

// A completion is first posted and later delivered, and a sound can be deleted or started again in
// between. The test opens that gap on purpose by calling pump and sendPostedEvents separately,
// where finish would run them together.
TEST(Sound, LateNoticesReachNoOtherObjectOrPlay)
{
    Rig rig;
    Owner owner;
    // Deleted before its completion is delivered: nothing arrives, also not at a new object.
    auto s = std::make_unique<COXSound>();
    s->SetNotifyWindow(&owner);
    ASSERT_TRUE(s->Open(media::fixture("pcm8.wav")));
    ASSERT_TRUE(s->Play(false, true));
    rig.clock.advanceMs(100);
    rig.sound.pump();   // the completion is posted ...
    s.reset();          // ... and its sound goes
    auto next = std::make_unique<COXSound>();
    next->SetNotifyWindow(&owner);
    ASSERT_TRUE(next->Open(media::fixture("pcm8.wav")));
    ASSERT_TRUE(next->Play(false, true));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(owner.notices.empty());
    EXPECT_TRUE(next->IsPlaying());

    // The end of an earlier play does not end the play that replaced it.
    rig.clock.advanceMs(100);
    rig.sound.pump();
    // Play is called again between posting and delivery, so the completion waiting in the queue
    // belongs to a play that is no longer current.
    ASSERT_TRUE(next->Play(false, true));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(owner.notices.empty());
    EXPECT_TRUE(next->IsPlaying());

    // An owner that deletes the sound while handling a notice.
    owner.onNotice = [&] { next.reset(); };
    ASSERT_TRUE(next->Play(true, true));
    rig.finish(100);
    // The sound is gone after the first notice, so neither the question 0x80F3 nor a restart may
    // follow.
    EXPECT_EQ(owner.notices, std::vector<int>{0x80F2});
    EXPECT_EQ(next, nullptr);
}

TEST(Sound, LoadingOrStoppingEndsWhatPlays)
{
    Rig rig;
    COXSound s;
    ASSERT_TRUE(s.Open(media::fixture("pcm16.wav")));
    ASSERT_TRUE(s.Play(true, true));
    // Loading replaces the data being played, so the running loop has to be stopped.
    ASSERT_TRUE(s.Open(media::fixture("pcm8.wav")));
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_TRUE(rig.sound.played()[0].stopped);
    ASSERT_TRUE(s.Play(false, true));
    s.Stop();
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_TRUE(rig.sound.played()[1].stopped);

    // Synchronous play goes through the service's synchronous call.
    ASSERT_TRUE(s.Play(false, false));
    ASSERT_EQ(rig.sound.played().size(), 3u);
    EXPECT_TRUE(rig.sound.played()[2].sync);
    EXPECT_EQ(rig.sound.played()[2].samples, pcm("pcm8"));

    // Without an output nothing starts and the device's result is kept.
    rig.sound.setCanPlay(false);
    // CanPlay is static and still follows this rig's setting, so it asks the service currently in
    // place.
    EXPECT_FALSE(COXSound::CanPlay());
    EXPECT_FALSE(s.Play(false, true));
    EXPECT_EQ(s.GetLastError(), platform::MMSYSERR_NODRIVER);
    EXPECT_EQ(COXSound::GetErrorText(s.GetLastError()), "There is no sound output device.");

    // Empty or missing files are not loaded.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "empty.wav", "");
    COXSound other;
    EXPECT_FALSE(other.Open(QString::fromStdString((dir / "empty.wav").string())));
    EXPECT_FALSE(other.Open(QString::fromStdString((dir / "missing.wav").string())));
    QBuffer none;
    none.open(QIODevice::ReadOnly);
    EXPECT_FALSE(other.LoadFromFile(none));
}

TEST(Sound, SerializesItsSourceDescriptor)
{
    Rig rig;
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir / "sound.ar").string());
    COXSound fromFile, fromStream;
    ASSERT_TRUE(fromFile.Open(media::fixture("pcm8.wav")));
    QFile wav(media::fixture("pcm16.wav"));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fromStream.LoadFromFile(wav));
    EXPECT_EQ(fromStream.source().kind, COXSound::kOpenFile);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The archive is declared after its file and so is destroyed before it, and the closing
        // brace closes the file before it is opened for reading.
        platform::CArchive ar(&f, platform::CArchive::store);
        fromFile.Serialize(ar);
        fromStream.Serialize(ar);
        // The mark behind both sounds shows that each Serialize reads back as much as it wrote; a
        // byte too few or too many would spoil it.
        ar << uint32_t(0xC0FFEE);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    platform::CArchive ar(&f, platform::CArchive::load);
    COXSound a, b;
    a.Serialize(ar);
    b.Serialize(ar);
    uint32_t sentinel = 0;
    ar >> sentinel;
    EXPECT_EQ(a.source().kind, COXSound::kFile);
    // A sound opened by path has its image again after loading, whereas the one from an open file
    // comes back with its kind alone.
    EXPECT_EQ(a.image(), fromFile.image());
    EXPECT_EQ(b.source().kind, COXSound::kOpenFile);   // read as written; nothing loaded
    EXPECT_TRUE(b.image().isEmpty());
    EXPECT_EQ(sentinel, 0xC0FFEEu);
}

TEST(Sound, TheMachinesOwnServiceWithoutOutputRefusesAtOnce)
{
    // No Rig is built here, so the calls go to the platform's own service, whose result is fixed
    // only where the machine has no output.
    widgettest::app();
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has a sound output";
    COXSound s;
    ASSERT_TRUE(s.Open(media::fixture("pcm16.wav")));
    EXPECT_FALSE(COXSound::CanPlay());
    EXPECT_FALSE(s.Play(false, true));
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_EQ(s.GetLastError(), platform::MMSYSERR_NODRIVER);
    EXPECT_EQ(COXSound::GetErrorText(s.GetLastError()), "There is no sound output device.");
}

TEST(Sound, EveryPrefixOfAWaveFileStaysInsideIt)
{
    Rig rig;
    for (const char* name : {"oddchunk.wav", "float.wav", "hugechunk.wav"}) {
        SCOPED_TRACE(name);
        const std::string whole = testsupport::readFile(media::fixtures() / name);
        // Starts at 1 because an empty source is refused. Each prefix is a fresh copy of n bytes,
        // so the cut also falls in the middle of chunk headers and length fields.
        for (size_t n = 1; n <= whole.size(); ++n) {
            QByteArray bytes(whole.data(), qsizetype(n));
            QBuffer in(&bytes);
            in.open(QIODevice::ReadOnly);
            COXSound s;
            ASSERT_TRUE(s.LoadFromFile(in));
            platform::WaveChunks c;
            // Finding nothing is a valid answer for a cut file, but whatever is found must end
            // within the n bytes.
            if (s.FindChunks(c)) {
                EXPECT_LE(c.dataOffset + c.dataLength, n);
                EXPECT_LE(c.fmtOffset + c.fmtLength, n);
            }
            // The result does not matter here; the call is made to run the playing code over the
            // cut data.
            s.Play(false, true);
            s.Stop();
        }
    }
}
