// Parse throughput: 20,000 Python-built messages (about 400 MB: alternatives, nesting, base64
// attachments up to 1 MB) read from memory, every text part decoded; against Python's
// BytesParser (compat32, timed inside the interpreter after it has read the files) and GMime,
// interleaved in the same run, the median of the paired ratios printed with the load average.
// MIMEPARSE_MESSAGES=n takes only the first n messages on every side. Two header shapes stand
// beside the corpus: many header lines, and one Subject of word openers that never close. Every
// heap call of the process is counted (a malloc hook below), so each side also reports its
// allocations per message and its peak heap above where it started, figures the machine's load
// does not change.
#include "TovrinMime.h"

#include "../common/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The heap calls of the process, counted on their way to the C library's allocator. The bench
// is single-threaded while a side runs; relaxed counters are enough.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace heap {
size_t g_calls = 0;  // allocations (malloc, calloc, realloc to a new block, aligned)
size_t g_live = 0;   // bytes held (usable sizes)
size_t g_peak = 0;

inline void* took(void* p)
{
    if (p) {
        ++g_calls;
        g_live += malloc_usable_size(p);
        if (g_live > g_peak)
            g_peak = g_live;
    }
    return p;
}
inline void giving(void* p)
{
    if (p)
        g_live -= malloc_usable_size(p);
}

// What one side allocated over a pass: calls, and the peak above the heap it started with.
struct Span {
    size_t calls0 = g_calls, live0 = g_live;
    Span() { g_peak = g_live; }
    size_t calls() const { return g_calls - calls0; }
    size_t peak() const { return g_peak - live0; }
};
}  // namespace heap

extern "C" {
void* malloc(size_t n) { return heap::took(__libc_malloc(n)); }
void* calloc(size_t n, size_t m) { return heap::took(__libc_calloc(n, m)); }
void* realloc(void* p, size_t n)
{
    if (!p)
        return malloc(n);
    const size_t before = malloc_usable_size(p);
    void* q = __libc_realloc(p, n);
    if (q) {
        heap::g_live -= before;
        heap::took(q);  // a realloc is an allocation call of its own
    }
    return q;
}
void free(void* p)
{
    heap::giving(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) { return heap::took(__libc_memalign(a, n)); }
void* aligned_alloc(size_t a, size_t n) { return heap::took(__libc_memalign(a, n)); }
int posix_memalign(void** out, size_t a, size_t n)
{
    void* p = heap::took(__libc_memalign(a, n));
    if (!p)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace {

namespace fs = std::filesystem;

void heapCounters(benchmark::State& state, const heap::Span& pass, size_t messages)
{
    state.counters["allocs/msg"] = double(pass.calls()) / double(messages);
    state.counters["peak_heap_MiB"] = double(pass.peak()) / (1024.0 * 1024.0);
}

const fs::path kCorpus = fs::path(DORIEL_BENCH_DATA) / "mimeparse-corpus";

int count()
{
    static const int n = [] {
        const char* v = std::getenv("MIMEPARSE_MESSAGES");
        return v && std::atoi(v) > 0 && std::atoi(v) < 20000 ? std::atoi(v) : 20000;
    }();
    return n;
}

// The corpus, made once by tests/mime/mimepeer.py and kept for later runs.
const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> messages = [] {
        if (!fs::exists(kCorpus / "m19999.eml")) {
            const std::string cmd = std::string(DORIEL_PYTHON) + " '" DORIEL_SOURCE_DIR "/tests/mime/mimepeer.py' corpus '" +
                                    kCorpus.string() + "' 20000 1274 big";
            if (std::system(cmd.c_str()) != 0)
                std::abort();
        }
        std::vector<std::string> all;
        for (int i = 0; i < count(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "m%05d.eml", i);
            std::ifstream f(kCorpus / name, std::ios::binary);
            std::ostringstream s;
            s << f.rdbuf();
            all.push_back(s.str());
        }
        return all;
    }();
    return messages;
}

int64_t corpusBytes()
{
    int64_t n = 0;
    for (const auto& m : corpus())
        n += int64_t(m.size());
    return n;
}

// Our library: each message imported from memory (text parts are decoded while parsing).
void BM_TovrinMimeParse(benchmark::State& state)
{
    if (!MimeInitializeA(0))
        std::abort();
    const auto& all = corpus();
    const int h = MimeCreateMessage();
    for (auto _ : state) {
        const heap::Span pass;
        for (const auto& m : all)
            if (!MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, m.data(), uint32_t(m.size())))
                std::abort();
        heapCounters(state, pass, all.size());
    }
    MimeDeleteMessage(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * corpusBytes());
}

void decodeTextPart(GMimeObject*, GMimeObject* part, gpointer nullStream)
{
    if (!GMIME_IS_PART(part))
        return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type || !g_mime_content_type_is_type(type, "text", "*"))
        return;
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
        g_mime_data_wrapper_write_to_stream(content, static_cast<GMimeStream*>(nullStream));
}

void BM_GMimeParse(benchmark::State& state)
{
    static const bool ready = (g_mime_init(), true);
    (void)ready;
    const auto& all = corpus();
    GMimeStream* null = g_mime_stream_null_new();
    for (auto _ : state) {
        const heap::Span pass;
        for (const auto& m : all) {
            GMimeStream* stream =
                g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(m.data()), m.size());
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
            if (!message)
                std::abort();
            g_mime_message_foreach(message, decodeTextPart, null);
            g_object_unref(message);
            g_object_unref(parser);
            g_object_unref(stream);
        }
        heapCounters(state, pass, all.size());
    }
    g_object_unref(null);
    state.SetBytesProcessed(int64_t(state.iterations()) * corpusBytes());
}

// Python's time for the same corpus, measured inside the interpreter.
void BM_PythonBytesParser(benchmark::State& state)
{
    corpus();
    const std::string script =
        "import os, sys, time\n"
        "from email import policy\n"
        "from email.parser import BytesParser\n"
        "d = sys.argv[1]\n"
        "data = [open(os.path.join(d, 'm%05d.eml' % i), 'rb').read() for i in range(int(sys.argv[2]))]\n"
        "p = BytesParser(policy=policy.compat32)\n"
        "t0 = time.perf_counter()\n"
        "for b in data:\n"
        "    m = p.parsebytes(b)\n"
        "    for part in m.walk():\n"
        "        if part.get_content_maintype() == 'text':\n"
        "            part.get_payload(decode=True)\n"
        "print(time.perf_counter() - t0)\n";
    setenv("MIMEPARSE_SCRIPT", script.c_str(), 1);
    const std::string cmd = std::string(DORIEL_PYTHON) + " -c \"$MIMEPARSE_SCRIPT\" '" + kCorpus.string() + "' " +
                            std::to_string(count());
    double seconds = 0;
    for (auto _ : state) {
        FILE* p = popen(bench::measuredPeer("BM_PythonBytesParser", cmd).c_str(), "r");
        if (!p || fscanf(p, "%lf", &seconds) != 1)
            std::abort();
        pclose(p);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpusBytes());
}

// One message of MIMEPARSE_HEADERS (default 100,000) distinct header lines and a short body:
// reading headers must take time in proportion to their number.
int headerCount()
{
    static const int n = [] {
        const char* v = std::getenv("MIMEPARSE_HEADERS");
        return v && std::atoi(v) > 0 ? std::atoi(v) : 100000;
    }();
    return n;
}

const std::string& manyHeaders()
{
    static const std::string text = [] {
        std::string t = "From: a@example.com\r\nTo: b@example.com\r\nSubject: many\r\n";
        for (int i = 0; i < headerCount(); ++i)
            t += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
        return t + "\r\nbody\r\n";
    }();
    return text;
}

void BM_TovrinMimeManyHeaders(benchmark::State& state)
{
    if (!MimeInitializeA(0))
        std::abort();
    const std::string& m = manyHeaders();
    const int h = MimeCreateMessage();
    for (auto _ : state) {
        const heap::Span pass;
        if (!MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, m.data(), uint32_t(m.size())))
            std::abort();
        heapCounters(state, pass, 1);
    }
    if (MimeEnumMessageHeadersA(h, nullptr, 0) < headerCount())
        std::abort();
    MimeDeleteMessage(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

void BM_GMimeManyHeaders(benchmark::State& state)
{
    static const bool ready = (g_mime_init(), true);
    (void)ready;
    const std::string& m = manyHeaders();
    for (auto _ : state) {
        const heap::Span pass;
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        if (!message || g_mime_header_list_get_count(GMIME_OBJECT(message)->headers) < headerCount())
            std::abort();
        g_object_unref(message);
        g_object_unref(parser);
        g_object_unref(stream);
        heapCounters(state, pass, 1);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

// A Subject of word openers that never close ("=?a?Q?x " over and over) of about `size` bytes:
// read and decoded in time in proportion to its size, from 8 KB to 1 MB.
constexpr int64_t kUnclosedFrom = 8 << 10, kUnclosedTo = 1 << 20;

std::string unclosedWords(int64_t size)
{
    std::string t = "From: a@example.com\r\nSubject: ";
    while (int64_t(t.size()) < size)
        t += "=?a?Q?x ";
    return t + "\r\n\r\nbody\r\n";
}

void BM_TovrinMimeUnclosedWords(benchmark::State& state)
{
    if (!MimeInitializeA(0))
        std::abort();
    const std::string m = unclosedWords(state.range(0));
    const int h = MimeCreateMessage();
    for (auto _ : state) {
        if (!MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, m.data(), uint32_t(m.size())))
            std::abort();
        const char* subject = MimeGetMessageHeaderA(h, "Subject");  // decoded on first ask
        if (!subject)
            std::abort();
        benchmark::DoNotOptimize(subject);
    }
    MimeDeleteMessage(h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

void BM_GMimeUnclosedWords(benchmark::State& state)
{
    static const bool ready = (g_mime_init(), true);
    (void)ready;
    const std::string m = unclosedWords(state.range(0));
    for (auto _ : state) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        if (!message || !g_mime_message_get_subject(message))
            std::abort();
        g_object_unref(message);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

// Whether the run asks only for the header shapes (the corpus is then not made).
bool onlyHeaderShapes(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view filter(argv[i]); filter.rfind("--benchmark_filter=", 0) == 0)
            return filter.find("ManyHeaders") != std::string_view::npos ||
                   filter.find("UnclosedWords") != std::string_view::npos;
    return false;
}

}  // namespace

// One pass a repetition on every side, so that repetition k of each ran in the same stretch.
BENCHMARK(BM_TovrinMimeParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PythonBytesParser)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_TovrinMimeManyHeaders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GMimeManyHeaders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TovrinMimeUnclosedWords)
    ->Unit(benchmark::kMillisecond)
    ->RangeMultiplier(2)
    ->Range(kUnclosedFrom, kUnclosedTo);
BENCHMARK(BM_GMimeUnclosedWords)->Unit(benchmark::kMillisecond)->RangeMultiplier(2)->Range(kUnclosedFrom, kUnclosedTo);

int main(int argc, char** argv)
{
    std::vector<bench::Pair> pairs = {
        {"BM_TovrinMimeParse", "BM_GMimeParse", "parse " + std::to_string(count()) + " messages, GMime / ours"},
        {"BM_TovrinMimeParse", "BM_PythonBytesParser",
         "parse " + std::to_string(count()) + " messages, Python BytesParser / ours", false},
        {"BM_TovrinMimeManyHeaders", "BM_GMimeManyHeaders",
         "import " + std::to_string(headerCount()) + " header lines, GMime / ours"}};
    for (int64_t size = kUnclosedFrom; size <= kUnclosedTo; size *= 2)
        pairs.push_back({"BM_TovrinMimeUnclosedWords/" + std::to_string(size),
                         "BM_GMimeUnclosedWords/" + std::to_string(size),
                         "Subject of unclosed word openers, " + std::to_string(size >> 10) + " KB, GMime / ours"});
    return bench::runPaired(argc, argv, pairs, [&] { return onlyHeaderShapes(argc, argv) || !corpus().empty(); });
}
