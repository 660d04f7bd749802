// The sound service: the WAVE chunk walk over byte buffers, playable formats, synthesised
// tones, the recording service and the Qt service without an output device.
#include "tests/common/HeldLock.h"
#include "tests/common/TestSupport.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/QtSoundService.h"
#include "platform/Sound.h"
#include "platform/WaveFile.h"

#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

using namespace platform;

namespace {

std::string chunk(const std::string& id, const std::string& data, uint32_t size)
{
    std::string c = id;
    for (int i = 0; i < 4; ++i)
        c.push_back(char(size >> (8 * i)));
    c += data;
    if (data.size() % 2)
        c.push_back('\0');
    return c;
}

std::string riff(const std::string& body, int64_t sizeField = -1)
{
    const uint32_t n = sizeField < 0 ? uint32_t(body.size() + 4) : uint32_t(sizeField);
    std::string r = "RIFF";
    for (int i = 0; i < 4; ++i)
        r.push_back(char(n >> (8 * i)));
    return r + "WAVE" + body;
}

std::string fmt16(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits)
{
    uint8_t b[16];
    rec::putLe16(b, 0, tag);
    rec::putLe16(b, 2, ch);
    rec::putLe32(b, 4, rate);
    rec::putLe32(b, 8, rate * ch * bits / 8);
    rec::putLe16(b, 12, uint16_t(ch * bits / 8));
    rec::putLe16(b, 14, bits);
    return std::string(reinterpret_cast<char*>(b), 16);
}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "platform_sound_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

}  // namespace

TEST(WaveFile, ChunkWalkStaysInsideTheImage)
{
    const std::string f = fmt16(1, 1, 8000, 8);
    struct Case {
        const char* what;
        std::string image;
        bool found;
        size_t dataOffset, dataLength;
    };
    const Case cases[] = {
        {"plain", riff(chunk("fmt ", f, 16) + chunk("data", "abcd", 4)), true, 44, 4},
        {"odd chunk padded", riff(chunk("fmt ", f, 16) + chunk("LIST", "xyz", 3) + chunk("data", "ab", 2)), true, 56, 2},
        {"data clamped to the image", riff(chunk("fmt ", f, 16) + chunk("data", "abcd", 1000)), true, 44, 4},
        {"riff size ends before data", riff(chunk("fmt ", f, 16) + chunk("data", "abcd", 4), 4 + 24), false, 0, 0},
        {"fmt of 12 bytes", riff(chunk("fmt ", f.substr(0, 12), 12) + chunk("data", "ab", 2)), false, 0, 0},
        {"fmt cut by the image", riff(chunk("fmt ", f.substr(0, 10), 16)), false, 0, 0},
        {"no data", riff(chunk("fmt ", f, 16)), false, 0, 0},
        {"chunk size past the end", riff(chunk("fmt ", f, 16) + chunk("JUNK", "zz", 0xFFFFFFF0) + chunk("data", "ab", 2)), false, 0, 0},
        {"not RIFF", "RIFX" + riff("").substr(4), false, 0, 0},
        {"short", "RIFF", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveChunks out;
        EXPECT_EQ(findWaveChunks(reinterpret_cast<const uint8_t*>(c.image.data()), c.image.size(), out), c.found);
        if (c.found) {
            EXPECT_EQ(out.dataOffset, c.dataOffset);
            EXPECT_EQ(out.dataLength, c.dataLength);
        }
    }
    // The format is read only as far as its chunk: 14 bytes give no bit count.
    const WaveFormat short14 = readWaveFormat(reinterpret_cast<const uint8_t*>(f.data()), 14);
    EXPECT_EQ(short14.samplesPerSec, 8000u);
    EXPECT_EQ(short14.bitsPerSample, 0);
    EXPECT_FALSE(isPlayableFormat(short14));
}

TEST(WaveFile, PlayableFormats)
{
    struct Case {
        uint16_t tag, ch, bits;
        bool playable;
    };
    for (const Case c : {Case{1, 1, 8, true}, Case{1, 2, 16, true}, Case{1, 2, 24, true}, Case{1, 1, 32, true},
                         Case{3, 2, 32, true}, Case{3, 1, 64, false}, Case{1, 1, 12, false}, Case{2, 1, 4, false},
                         Case{1, 0, 16, false}, Case{1, 9, 16, false}}) {
        const std::string f = fmt16(c.tag, c.ch, 22050, c.bits);
        EXPECT_EQ(isPlayableFormat(readWaveFormat(reinterpret_cast<const uint8_t*>(f.data()), 16)), c.playable)
            << c.tag << "/" << c.ch << "/" << c.bits;
    }
}

TEST(SoundService, TonesAndBeepsAreSynthesised)
{
    app();
    ManualClock clock;
    RecordingSoundService rec(clock);
    // 440 Hz for 200 ms: 4,410 samples with a rising zero crossing per period (88).
    const QByteArray t = SoundService::tone(440, 200);
    ASSERT_EQ(t.size(), 2 * 4410);
    int rising = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(t.constData());
    for (int i = 1; i < 4410; ++i)
        if (rec::les16(p, 2 * size_t(i) - 2) < 0 && rec::les16(p, 2 * size_t(i)) >= 0)
            ++rising;
    EXPECT_NEAR(rising, 88, 1);

    EXPECT_TRUE(Beep(440, 200));
    EXPECT_FALSE(Beep(20, 200));       // below the audible range Beep accepts
    EXPECT_FALSE(Beep(40000, 200));
    EXPECT_TRUE(MessageBeep(0x10));
    EXPECT_TRUE(MessageBeep(MB_SIMPLEBEEP));
    ASSERT_EQ(rec.played().size(), 3u);
    EXPECT_TRUE(rec.played()[0].sync);
    EXPECT_EQ(rec.played()[0].samples, t);
    EXPECT_FALSE(rec.played()[1].sync);
    const SoundService::Tone error = SoundService::messageTone(0x10);
    EXPECT_EQ(rec.played()[1].samples, SoundService::tone(error.freq, error.ms));
    EXPECT_NE(SoundService::messageTone(MB_SIMPLEBEEP).freq, error.freq);
    // A voice ends when the clock has passed its length.
    clock.advanceMs(error.ms - 1);
    rec.pump();
    EXPECT_FALSE(rec.played()[1].ended);
    clock.advanceMs(1);
    rec.pump();
    EXPECT_TRUE(rec.played()[1].ended);
}

TEST(SoundService, WithoutAnOutputNothingPlays)
{
    app();
    QtSoundService none(false);
    EXPECT_FALSE(none.canPlay());
    SoundService::Voice v = 7;
    EXPECT_EQ(none.start(SoundService::toneFormat(), SoundService::tone(440, 50), nullptr, v), MMSYSERR_NODRIVER);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(none.playSync(SoundService::toneFormat(), SoundService::tone(440, 50)), MMSYSERR_NODRIVER);
    EXPECT_EQ(SoundService::errorText(MMSYSERR_NODRIVER), "There is no sound output device.");
    EXPECT_EQ(SoundService::errorText(WAVERR_BADFORMAT), "The sound format is not supported by the output device.");
    uint32_t ms = 0;
    EXPECT_FALSE(none.position(1, ms));

    // The machine's own outputs: where it has none, the real service says so at once.
    QtSoundService system;
    if (QMediaDevices::audioOutputs().isEmpty()) {
        EXPECT_FALSE(system.canPlay());
        EXPECT_EQ(system.start(SoundService::toneFormat(), SoundService::tone(440, 50), nullptr, v), MMSYSERR_NODRIVER);
    } else {
        EXPECT_TRUE(system.canPlay());
    }
}

// A sound file is read with a bound and never waited on: a sparse file of 50 GiB in a shared sound
// folder, or a pipe there, plays nothing and is told by name, once a file (an alarm repeats); a
// real file plays.
TEST(SoundService, FilesAreReadWithABoundAndRefusalsToldOnceByName)
{
    app();
    ManualClock clock;
    RecordingSoundService rec(clock);
    ScriptedMessageService boxes;
    testsupport::TempDir dir;
    const std::string samples(4410, '\x10');
    testsupport::writeFile(dir / "MNormal.wav", riff(chunk("fmt ", fmt16(1, 1, 22050, 16), 16) +
                                                     chunk("data", samples, uint32_t(samples.size()))));
    testsupport::writeFile(dir / "MUnclose.wav", riff(chunk("fmt ", fmt16(1, 1, 22050, 16), 16)));
    ASSERT_EQ(::truncate((dir / "MUnclose.wav").c_str(), int64_t(50) << 30), 0);
    ASSERT_EQ(::mkfifo((dir / "Egress.wav").c_str(), 0666), 0);
    const auto q = [&](const char* name) { return QString::fromStdString((dir / name).string()); };

    EXPECT_EQ(SoundService::current().playFile(q("MNormal.wav")), MMSYSERR_NOERROR);
    ASSERT_EQ(rec.played().size(), 1u);
    EXPECT_EQ(rec.played()[0].samples.toStdString(), samples);
    EXPECT_TRUE(boxes.boxes().empty());

    for (int alarm = 0; alarm < 3; ++alarm) {
        EXPECT_EQ(SoundService::current().playFile(q("MUnclose.wav")), MMSYSERR_INVALPARAM);
        EXPECT_EQ(SoundService::current().playFile(q("Egress.wav")), MMSYSERR_INVALPARAM);
    }
    EXPECT_EQ(rec.played().size(), 1u);
    const auto told = boxes.boxes();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].text, "The file " + q("MUnclose.wav") + " was not opened: it is larger than a file of its kind can be.");
    EXPECT_EQ(told[1].text, "The file " + q("Egress.wav") + " was not opened: it is not a regular file.");
    // A file merely missing is no refusal: it plays nothing, silently.
    EXPECT_EQ(SoundService::current().playFile(q("MAlarm.wav")), MMSYSERR_INVALPARAM);
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

// An alarm's sound in a shared sound folder, beside an undo journal, whose lock another account
// holds without end: the journal the other account's (never played back) or the operator's own
// (a patch cut off, rolled back only under the lock). The sound plays nothing at once, every time
// the alarm repeats, with the lock still held, and is told once by name with the reason.
// (As written, each alarm waits for the lock as long as it is held.)
TEST(SoundService, ASoundUnderAHeldLockIsToldOnceNotWaitedFor_NotAsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a holder of another account needs root to start";
    app();
    ManualClock clock;
    RecordingSoundService rec(clock);
    ScriptedMessageService boxes;
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    const std::string wave = riff(chunk("fmt ", fmt16(1, 1, 22050, 16), 16) + chunk("data", std::string(64, '\x10'), 64));
    const auto q = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
    struct Row {
        const char* file;
        bool journalOfAnother;
        const char* reason;
    } rows[] = {
        {"MUnclose.wav", true, "made by another account"},
        {"Egress.wav", false, "another program holds its lock"},
    };
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const Row& r : rows) {
        const std::filesystem::path file = dir / r.file;
        testsupport::writeFile(file, wave);
        ::chmod(file.c_str(), 0666);
        testsupport::writeFile(file.string() + ".undo", "DRUNDO02, as a cut-off patch leaves it");
        ::chmod((file.string() + ".undo").c_str(), 0600);
        if (r.journalOfAnother) {
            ASSERT_EQ(::chown((file.string() + ".undo").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        }
        locks.push_back(std::make_unique<HeldLock>(file, testsupport::kNobody, 30));
        ASSERT_TRUE(locks.back()->held());
    }
    for (int alarm = 0; alarm < 3; ++alarm)
        for (const Row& r : rows)
            EXPECT_EQ(SoundService::current().playFile(q(r.file)), MMSYSERR_INVALPARAM) << r.file;
    for (const auto& lock : locks)
        EXPECT_TRUE(lock->stillHeld()) << "an alarm waited for the lock";
    EXPECT_TRUE(rec.played().empty());
    const auto told = boxes.boxes();
    ASSERT_EQ(told.size(), 2u) << "told once a file";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(told[i].text.contains(q(rows[i].file))) << told[i].text.toStdString();
        EXPECT_TRUE(told[i].text.contains(QLatin1String(rows[i].reason))) << told[i].text.toStdString();
    }
}
