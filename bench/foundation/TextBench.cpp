// Reading a 100 MB text file line by line, and converting its bytes to UTF-16, against
// iconv(3) converting the same bytes in the same process (and the iconv command). Each
// benchmark reports "x_iconv": its speed divided by iconv's on the same input.
#include "core/CStdioFileEx.h"
#include "platform/CodePage.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// A lower bound, not an exact size: makeText stops after the first line that reaches 104,857,600
// bytes, so a text can run over by part of a line.
constexpr size_t kFileSize = 100u << 20;

// One test text under one code page. codePage is what the project's converters take and iconvName
// names the same encoding for iconv; the two must agree or the speeds compare different work. file
// and bytes hold the same content, so the file and memory benchmarks share one input.
struct Input {
    int codePage;
    const char* iconvName;
    std::filesystem::path file;
    std::string bytes;  // the file's content
    size_t lines = 0;
};

std::filesystem::path tempDir()
{
    // Removed when the program ends.
    struct Dir {
        // As a function-local static, the directory is made on the first call and removed by the
        // destructor at normal program exit.
        std::filesystem::path path;
        Dir()
        {
            std::string templ = (std::filesystem::temp_directory_path() / "doriel-bench-XXXXXX").string();
            // mkdtemp writes the generated name over the X's in place, so it needs the string's
            // writable buffer.
            if (!mkdtemp(templ.data()))
                std::abort();
            path = templ;
        }
        ~Dir()
        {
            // With an error_code remove_all reports failure without throwing; an exception leaving
            // this destructor would terminate the program.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

// Lines like an attendance export or a card list: ASCII fields and names of the code page's
// language, of varied lengths, CR LF line ends.
std::string makeText(int codePage)
{
    static const char16_t* const kChinese[] = {u"張三", u"李小明", u"門禁管理處", u"研發部", u"王大同", u"考勤"};
    static const char16_t* const kWestern[] = {u"Müller", u"José", u"Françoise", u"Ødegård", u"Smith", u"Lefèvre"};
    // 1252 has no Chinese characters, so it gets its own names; 950 and 65001 share the Chinese
    // ones. Each character must exist in the code page, or the round trip check in
    // BM_ConvertFromUtf16 fails.
    const bool western = codePage == 1252;
    // The fixed seed gives the same text on every run, which keeps figures comparable.
    std::mt19937 rng(1);
    std::u16string line;
    std::string out, enc;
    out.reserve(kFileSize + 256);
    while (out.size() < kFileSize) {
        line.clear();
        // One draw decides the whole line. For n = 1000 and a Chinese text: month 1 + 4, day 1 +
        // 20, hour 16, minute 40, name 4, door 232 and (1000 >> 8) % 4 = 3 remarks, so it starts
        // "2024-05-21 16:40,00001000,王大同,Door 232". Days stop at 28, so each date exists in its
        // month.
        const unsigned n = rng();
        // Pads with zeros on the left to width; a longer number is kept whole.
        auto num = [&](unsigned v, int width) {
            std::string s = std::to_string(v);
            while (int(s.size()) < width)
                s.insert(s.begin(), '0');
            line.append(s.begin(), s.end());
        };
        num(2024, 4), line += u'-', num(1 + n % 12, 2), line += u'-', num(1 + n % 28, 2), line += u' ';
        num(n % 24, 2), line += u':', num(n % 60, 2), line += u',';
        num(n % 100000, 8), line += u',';
        line += western ? kWestern[n % 6] : kChinese[n % 6];
        line += u",Door ";
        num(n % 256, 3);
        for (unsigned k = 0; k < (n >> 8) % 4; ++k)
            line += western ? u", Remarque générale" : u",備註 normal";
        line += u"\r\n";
        platform::fromUtf16(codePage, line, enc);
        out += enc;
    }
    return out;
}

// Builds the text and its file on the first request for a code page, then returns the stored one.
// The reference stays valid when other code pages are added, because std::map does not move its
// elements.
Input& input(int codePage)
{
    static std::map<int, Input> inputs;
    auto it = inputs.find(codePage);
    if (it != inputs.end())
        return it->second;
    Input in;
    in.codePage = codePage;
    in.iconvName = codePage == 65001 ? "UTF-8" : codePage == 950 ? "CP950" : "CP1252";
    in.bytes = makeText(codePage);
    in.file = tempDir() / ("text" + std::to_string(codePage) + ".txt");
    FILE* f = fopen(in.file.c_str(), "wb");
    fwrite(in.bytes.data(), 1, in.bytes.size(), f);
    fclose(f);
    // Counting bytes is enough: in none of the three encodings can a line feed byte be part of a
    // longer character.
    for (char c : in.bytes)
        in.lines += c == '\n';
    return inputs.emplace(codePage, std::move(in)).first->second;
}

using Clock = std::chrono::steady_clock;

// iconv(3) over the whole file, read in 256 KiB pieces as the reader does: seconds, best of 3.
double iconvFileSeconds(const Input& in)
{
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count; the cache keeps the baseline from being measured again each time.
    static std::map<int, double> cache;
    if (auto it = cache.find(in.codePage); it != cache.end())
        return it->second;
    double best = 1e9;
    // An input byte gives at most one UTF-16 unit, two bytes, so twice the input always has room.
    std::vector<char> buf(256 * 1024), out(buf.size() * 2 + 16);
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        iconv_t cd = iconv_open("UTF-16LE", in.iconvName);
        int fd = ::open(in.file.c_str(), O_RDONLY);
        size_t keep = 0;
        for (;;) {
            ssize_t r = ::read(fd, buf.data() + keep, buf.size() - keep);
            if (r <= 0)
                break;
            char* ip = buf.data();
            size_t left = keep + size_t(r);
            char* op = out.data();
            size_t room = out.size();
            iconv(cd, &ip, &left, &op, &room);  // stops before a character cut by the read
            benchmark::DoNotOptimize(out.data());
            // Moves the cut character's bytes to the front, where the next read completes them. If
            // 2 bytes of a 3-byte character are left, the next read starts at offset 2 and asks
            // for 262,142 bytes.
            std::memmove(buf.data(), ip, left);
            keep = left;
        }
        ::close(fd);
        iconv_close(cd);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return cache[in.codePage] = best;
}

// iconv(3) over bytes in memory in one call, from one encoding to another: seconds, best of 3.
double iconvMemorySeconds(const char* to, const char* from, const char* data, size_t size)
{
    double best = 1e9;
    // Enough both ways: a byte decodes to at most two bytes of UTF-16, and a two-byte unit encodes
    // to at most three bytes of UTF-8.
    std::vector<char> out(size * 2 + 16);
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        iconv_t cd = iconv_open(to, from);
        char* ip = const_cast<char*>(data);
        size_t left = size;
        char* op = out.data();
        size_t room = out.size();
        iconv(cd, &ip, &left, &op, &room);
        benchmark::DoNotOptimize(out.data());
        iconv_close(cd);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

double iconvDecodeSeconds(const Input& in)
{
    static std::map<int, double> cache;
    if (auto it = cache.find(in.codePage); it != cache.end())
        return it->second;
    return cache[in.codePage] = iconvMemorySeconds("UTF-16LE", in.iconvName, in.bytes.data(), in.bytes.size());
}

void BM_ReadLines(benchmark::State& state)
{
    const Input& in = input(int(state.range(0)));
    size_t lines = 0;
    for (auto _ : state) {
        CStdioFileEx f;
        f.SetCodePage(in.codePage);
        f.Open(QString::fromStdString(in.file.string()), CStdioFileEx::modeRead);
        QString line;
        // Reset on each pass, so the check below compares a single pass with the expected count.
        lines = 0;
        while (f.ReadString(line))
            ++lines;
        benchmark::DoNotOptimize(line);
    }
    if (lines != in.lines)
        state.SkipWithError("line count differs");
    state.SetItemsProcessed(int64_t(state.iterations() * in.lines));
    state.SetBytesProcessed(int64_t(state.iterations() * in.bytes.size()));
    state.counters["iconv_lines_per_s"] = double(in.lines) / iconvFileSeconds(in);
    // kIsRate divides the value by the elapsed time, which leaves iconv's seconds over the seconds
    // of one pass. With iconv at 0.1 s and 10 passes in 0.5 s, 0.1 * 10 / 0.5 = 2: twice iconv's
    // speed.
    state.counters["x_iconv"] = benchmark::Counter(iconvFileSeconds(in) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_ConvertToUtf16(benchmark::State& state)
{
    const Input& in = input(int(state.range(0)));
    std::u16string out;
    platform::toUtf16(in.codePage, in.bytes, out, true);  // the output's pages touched once, as iconv's are
    for (auto _ : state) {
        platform::toUtf16(in.codePage, in.bytes, out, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * in.bytes.size()));
    state.counters["x_iconv"] = benchmark::Counter(iconvDecodeSeconds(in) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// The other way, as exports write: UTF-16 to the code page, against iconv in one call.
void BM_ConvertFromUtf16(benchmark::State& state)
{
    const Input& in = input(int(state.range(0)));
    static std::map<int, std::u16string> texts;
    std::u16string& text = texts[in.codePage];
    if (text.empty())
        platform::toUtf16(in.codePage, in.bytes, text, true);
    static std::map<int, double> iconvSeconds;
    // Here iconv encodes, with the UTF-16 text as source. Its size is given in bytes, two a unit,
    // and the units are passed as they lie in memory, which matches UTF-16LE on a little-endian
    // machine.
    if (!iconvSeconds.count(in.codePage))
        iconvSeconds[in.codePage] = iconvMemorySeconds(in.iconvName, "UTF-16LE",
                                                       reinterpret_cast<const char*>(text.data()), text.size() * 2);
    std::string out;
    platform::fromUtf16(in.codePage, text, out);
    // Checked before the timing; after SkipWithError the loop below does not run, so no speed is
    // reported for a wrong conversion.
    if (out != in.bytes)
        state.SkipWithError("round trip differs");
    for (auto _ : state) {
        platform::fromUtf16(in.codePage, text, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the UTF-16 input, where BM_ConvertToUtf16 counts code page bytes, so compare the two
    // directions by x_iconv.
    state.SetBytesProcessed(int64_t(state.iterations() * text.size() * 2));
    state.counters["x_iconv"] =
        benchmark::Counter(iconvSeconds[in.codePage] * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IconvFile(benchmark::State& state)
{
    const Input& in = input(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(iconvFileSeconds(in));
    state.counters["lines_per_s"] = double(in.lines) / iconvFileSeconds(in);
    state.counters["MB_per_s"] = double(in.bytes.size()) / 1e6 / iconvFileSeconds(in);
}

// The iconv command on the same file, for reference.
void BM_IconvCommand(benchmark::State& state)
{
    const Input& in = input(int(state.range(0)));
    const std::string cmd =
        std::string("iconv -f ") + in.iconvName + " -t UTF-16LE '" + in.file.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("iconv failed");
    state.SetItemsProcessed(int64_t(state.iterations() * in.lines));
    state.SetBytesProcessed(int64_t(state.iterations() * in.bytes.size()));
}

}  // namespace

// The argument is the code page handed to input(). UseRealTime makes the rate counters divide by
// wall time, the same kind of time the iconv baselines take from the steady clock.
BENCHMARK(BM_ReadLines)->Arg(950)->Arg(65001)->Arg(1252)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertToUtf16)->Arg(950)->Arg(65001)->Arg(1252)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFromUtf16)->Arg(950)->Arg(65001)->Arg(1252)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is enough, as iconvFileSeconds already takes the best of three and returns the
// cached value afterwards.
BENCHMARK(BM_IconvFile)->Arg(950)->Arg(65001)->Arg(1252)->Iterations(1)->Unit(benchmark::kMillisecond);
// The work runs in a child process, so this process's own CPU time would miss it; wall time
// includes it.
BENCHMARK(BM_IconvCommand)->Arg(950)->Arg(65001)->Arg(1252)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
