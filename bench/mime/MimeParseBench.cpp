// Parse throughput: 20,000 Python-built messages (about 400 MB: alternatives, nesting, base64
// attachments up to 1 MB) read from memory, every text part decoded; against Python's
// BytesParser (compat32, timed inside the interpreter after it has read the files) and GMime,
// interleaved in the same run, the median of the paired ratios printed with the load average.
// MIMEPARSE_MESSAGES=n takes only the first n messages on every side.
#include "TovrinMime.h"

#include "../common/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
    for (auto _ : state)
        for (const auto& m : all)
            if (!MimeImportMessageExA(h, MIME_IMPORT_MEMORY, 0, m.data(), uint32_t(m.size())))
                std::abort();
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

}  // namespace

// One pass a repetition on every side, so that repetition k of each ran in the same stretch.
BENCHMARK(BM_TovrinMimeParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PythonBytesParser)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    return bench::runPaired(argc, argv,
                            {{"BM_TovrinMimeParse", "BM_GMimeParse", "parse " + std::to_string(count()) + " messages, GMime / ours"},
                             {"BM_TovrinMimeParse", "BM_PythonBytesParser",
                              "parse " + std::to_string(count()) + " messages, Python BytesParser / ours", false}},
                            [] { return !corpus().empty(); });
}
