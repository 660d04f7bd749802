// Project files: read from files laid out by Python struct (6,696 and 5,924 bytes), written and
// read back by Python at the fields' offsets.
#include "core/ProjectFile.h"
#include "core/SettingsKeys.h"

#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fs = std::filesystem;

namespace {

const fs::path kScript = testsupport::sourceDir() / "tests/core/project/make_project.py";

// Reads every field with Python: the text up to its first NUL, and whether the rest is zero.
const char* kReader = R"(
import json, struct, sys
data = open(sys.argv[1], "rb").read()
sizes = [260, 260] + [772] * 8
out, off = [], 0
for size in sizes:
    raw = data[off:off + size]
    units = struct.unpack("<%dH" % (size // 2), raw)
    n = units.index(0) if 0 in units else len(units)
    text = raw[:2 * n].decode("utf-16-le")
    out.append({"offset": off, "text": text, "zeros": all(u == 0 for u in units[n:])})
    off += size
print(json.dumps({"size": len(data), "fields": out}))
)";

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
std::string u8(const QString& s) { return s.toStdString(); }

// Every test gets its own folder with a registry file inside, so settings written by one test
// cannot reach another. TearDown releases the registry path while m_dir still exists.
class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Registry::setInstancePath(m_dir / "registry.ini"); }
    void TearDown() override { platform::Registry::setInstancePath(std::nullopt); }

    // The script gets the target, the size in bytes and the field texts. If it fails, the test is
    // marked as failed but the path is still returned.
    fs::path make(const std::string& name, int size, const std::vector<std::string>& values)
    {
        const fs::path out = m_dir / name;
        std::vector<std::string> argv{testsupport::python(), kScript.string(), out.string(), std::to_string(size)};
        argv.insert(argv.end(), values.begin(), values.end());
        const auto r = testsupport::run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    testsupport::TempDir m_dir;
};

const std::string kChinese = "/資料/門禁/使用者.usr";

std::vector<std::string> sampleValues()
{
    // The order is that of the file's ten fields: server folder, data folder, then eight files.
    // The "full:" mark is not part of the text that is loaded, which is "/" and 129 letters.
    return {"full:/" + std::string(129, 's'), "/site/data/", kChinese, "/site/data/Default.grp",
            "/site/data/Default.zon", "/site/data/Default.hol", "/site/data/Default.wrkName", "/site/data/Default.dor",
            "/site/data/Default.acc", "/site/data/Pay.sly"};
}

TEST_F(ProjectFileTest, LoadsBothFormsIntoTheFilesValues)
{
    // Two folders of 260 bytes and eight files of 772 make 6696; the shorter form lacks the last
    // file, 6696 - 772 = 5924. Both cases share one registry and the longer runs first, so its
    // Pay.sly would still show if loading the short form did not set the salary path anew.
    struct Case {
        int size;
        const char* salary;
    } cases[] = {{6696, "/site/data/Pay.sly"}, {5924, "/site/data/Default.sly"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path file = make("p.set", c.size, sampleValues());
        ProjectFile p;
        ASSERT_EQ(ProjectFile::load(q(file), &p), ProjectFile::LoadResult::Loaded);
        EXPECT_EQ(p.hasSalary, c.size == 6696);
        // A full 130-character field has no terminator and is read whole.
        EXPECT_EQ(p.values[ProjectFile::Server].size(), 130);
        p.toSettings();
        // Folders end in a slash in the settings: one is added here, while the data folder already
        // has one and gets no second.
        EXPECT_EQ(u8(settings::kServerFolder.get()), "/" + std::string(129, 's') + "/");
        EXPECT_EQ(u8(settings::kDataPath.get()), "/site/data/");
        // This folder has no field in the file; it follows from the data folder.
        EXPECT_EQ(u8(settings::kPopGraFolder.get()), "/site/data/PopGra/");
        EXPECT_EQ(u8(settings::kUserCardsFile.get()), kChinese);
        EXPECT_EQ(u8(settings::kWrkNameFile.get()), "/site/data/Default.wrkName");
        EXPECT_EQ(u8(settings::kAccessFile.get()), "/site/data/Default.acc");
        EXPECT_EQ(u8(settings::kSalaryFile.get()), c.salary);
    }
}

TEST_F(ProjectFileTest, AShortOrMissingFileIsRefusedNotReadAsEmptyPathsThatWouldLoseTheSite)
{
    // 5923 is one byte less than the shorter form, so the limit itself is tested.
    const fs::path shortFile = make("short.set", 5923, sampleValues());
    EXPECT_EQ(ProjectFile::load(q(shortFile), nullptr), ProjectFile::LoadResult::TooShort);
    const fs::path empty = make("empty.set", 0, sampleValues());
    EXPECT_EQ(ProjectFile::load(q(empty), nullptr), ProjectFile::LoadResult::TooShort);
    int error = 0;
    EXPECT_EQ(ProjectFile::load(q(m_dir / "none.set"), nullptr, &error), ProjectFile::LoadResult::Unreadable);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(fs::exists(m_dir / "none.set"));
}

TEST_F(ProjectFileTest, SaveWritesTenZeroPaddedFieldsCutWithoutSplittingAPair)
{
    // 128 characters, then a pair whose high half would be the 129th: the cut keeps 128.
    QString server = QStringLiteral("/") + QString(127, QLatin1Char('x')) + QString::fromUtf8("😀") + QStringLiteral("tail");
    // 1 + 127 + 2 + 4 UTF-16 units. A field of 260 bytes holds 129 units and a terminator, and
    // unit 129 would be the first half of the pair.
    ASSERT_EQ(server.size(), 134);
    settings::kServerFolder.set(server);
    // 200 units for a field that takes 129: plain letters are cut at the full limit, unlike the
    // server text.
    settings::kDataPath.set(QString(200, QLatin1Char('d')));
    settings::kUserCardsFile.set(QString::fromStdString(kChinese));
    settings::kDoorGroupFile.set(QStringLiteral("/g.grp"));
    settings::kSalaryFile.set(QStringLiteral("/s.sly"));
    const fs::path out = m_dir / "saved.set";
    int error = 0;
    ASSERT_TRUE(ProjectFile::save(q(out), ProjectFile::fromSettings(), &error)) << error;

    // Python reads the fields by their offsets, so a layout error that save and load share cannot
    // hide.
    const auto r = testsupport::run({testsupport::python(), "-c", kReader, out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(doc["size"].toInt(), 6696);
    const QJsonArray fields = doc["fields"].toArray();
    ASSERT_EQ(fields.size(), 10);
    const int offsets[] = {0, 260, 520, 1292, 2064, 2836, 3608, 4380, 5152, 5924};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(fields[i]["offset"].toInt(), offsets[i]);
        EXPECT_TRUE(fields[i]["zeros"].toBool()) << "field " << i;
    }
    EXPECT_EQ(fields[0]["text"].toString(), server.left(128));
    EXPECT_EQ(fields[1]["text"].toString(), QString(129, QLatin1Char('d')));
    EXPECT_EQ(fields[2]["text"].toString(), QString::fromStdString(kChinese));
    EXPECT_EQ(fields[3]["text"].toString(), QStringLiteral("/g.grp"));
    // Nothing was set for this field, so it is all zero and reads as an empty text.
    EXPECT_EQ(fields[4]["text"].toString(), QString());
    EXPECT_EQ(fields[9]["text"].toString(), QStringLiteral("/s.sly"));

    // Saved and loaded again, every value comes back (the data folder as a folder).
    settings::kDataPath.set(QStringLiteral("/site/data/"));
    ASSERT_TRUE(ProjectFile::save(q(out), ProjectFile::fromSettings()));
    const ProjectFile before = ProjectFile::fromSettings();
    // Changed between save and load, so the comparison holds only if load and toSettings bring the
    // saved value back.
    settings::kUserCardsFile.set(QStringLiteral("/other.usr"));
    ProjectFile loaded;
    ASSERT_EQ(ProjectFile::load(q(out), &loaded), ProjectFile::LoadResult::Loaded);
    loaded.toSettings();
    const ProjectFile after = ProjectFile::fromSettings();
    // Starts at 1 because the server text was cut to 128 characters on saving and cannot come back
    // whole.
    for (int i = 1; i < ProjectFile::kFields; ++i)
        EXPECT_EQ(after.values[size_t(i)], before.values[size_t(i)]) << i;
}

TEST_F(ProjectFileTest, AFailedSaveIsReportedAndLeavesNoTemporary)
{
    int error = 0;
    EXPECT_FALSE(ProjectFile::save(q(m_dir / "missing" / "p.set"), ProjectFile::fromSettings(), &error));
    EXPECT_EQ(error, ENOENT);
    // A name taken by a folder: the rename fails, the folder and its parent stay as they were.
    fs::create_directories(m_dir / "taken.set" / "inside");
    // Reset so that the non-zero value checked below can only come from the second save.
    error = 0;
    EXPECT_FALSE(ProjectFile::save(q(m_dir / "taken.set"), ProjectFile::fromSettings(), &error));
    EXPECT_NE(error, 0);
    EXPECT_TRUE(fs::is_directory(m_dir / "taken.set" / "inside"));
    // Goes through every name in the folder, so a leftover is found whatever a temporary would be
    // called.
    for (const auto& e : fs::directory_iterator(m_dir.path()))
        EXPECT_TRUE(e.path().filename() == "taken.set" || e.path().filename() == "registry.ini") << e.path();
}

}  // namespace
