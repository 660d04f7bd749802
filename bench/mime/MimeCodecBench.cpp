// Encoders and decoders of the message library on 64 MB of random bytes, through the engines
// and through the public calls into a caller's buffer, with the peers run on the same bytes:
// Python's binascii (C code, timed inside Python) and coreutils base64 (timed around the
// process). All rows are interleaved in one run; the paired ratios follow the table.
#include <benchmark/benchmark.h>

#include "MimeInternal.h"
#include "common/PairedRatio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// 64 MiB is 67,108,864 bytes: a multiple of 8, so the eight-byte fill in data() reaches the last
// byte, and small enough that the sizes in publicCall still fit an int.
constexpr size_t kSize = 64u << 20;

const std::string& data()
{
    // The static runs this generator on the first call and later calls return the same string. The
    // fixed seed repeats the same bytes in every run, so runs can be compared.
    static const std::string d = [] {
        std::string s(kSize, '\0');
        std::mt19937_64 rng(64);
        for (size_t i = 0; i + 8 <= s.size(); i += 8) {
            uint64_t v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        return s;
    }();
    return d;
}

const std::string& dataFile()
{
    // Written on the first call from data(), so the peers read the same bytes the in-process rows
    // encode. Later calls return only the path, which main still needs for its clean-up.
    static const std::string path = [] {
        std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/mime_bench.bin";
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(data().data(), 1, data().size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

const std::string& b64()
{
    // Kept after the first use because BM_Base64Decode calls b64() inside its timed loop; a call
    // there must cost no more than returning a reference.
    static const std::string e = mime::base64Encode(data());
    return e;
}
const std::string& qp()
{
    static const std::string e = mime::qpEncode(data());
    return e;
}

void BM_Base64Encode(benchmark::State& st)
{
    std::string out;  // reused, as an export buffer is
    for (auto _ : st) {
        mime::base64Encode(data(), out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

void BM_Base64Decode(benchmark::State& st)
{
    std::string out;
    for (auto _ : st)
        benchmark::DoNotOptimize(mime::base64Decode(b64(), out));
    // Counts the decoded bytes, not the longer base64 text, so encode and decode rates are in the
    // same unit.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

void BM_QuotedEncode(benchmark::State& st)
{
    std::string out;
    for (auto _ : st) {
        mime::qpEncode(data(), out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

void BM_QuotedDecode(benchmark::State& st)
{
    std::string out;
    for (auto _ : st)
        benchmark::DoNotOptimize(mime::qpDecode(qp(), out));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

// The public calls into one caller's buffer, sized as a caller would: the bound of the result.
void publicCall(benchmark::State& st, bool encode, int type, const std::string& in)
{
    // Encoding is sized for quoted-printable, where a byte can become three characters, with extra
    // for line breaks; base64 needs less. For 64 MiB that is 3 * (67,108,864 + 932,067) + 8195 =
    // 204,130,988, which fits the int cast below; a kSize of 1 GiB would not. Decoding never
    // yields more bytes than its text has characters, and one is added for a closing zero.
    const size_t room = encode ? 3 * (in.size() + in.size() / 72) + 8195 : in.size() + 1;
    std::unique_ptr<char[]> out(new char[room]);
    for (auto _ : st) {
        int n = encode ? MimeEncodeTextA(type, in.data(), int(in.size()), out.get(), int(room))
                       : MimeDecodeTextA(type, in.data(), int(in.size()), out.get(), int(room));
        // SkipWithError only marks the row as failed; the return is what leaves the loop.
        if (n < 0) {
            st.SkipWithError("call failed");
            return;
        }
        benchmark::DoNotOptimize(out.get());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

void BM_PublicBase64Encode(benchmark::State& st) { publicCall(st, true, MIME_ENCODING_BASE64, data()); }
void BM_PublicBase64Decode(benchmark::State& st) { publicCall(st, false, MIME_ENCODING_BASE64, b64()); }
void BM_PublicQuotedEncode(benchmark::State& st) { publicCall(st, true, MIME_ENCODING_QUOTED, data()); }
void BM_PublicQuotedDecode(benchmark::State& st) { publicCall(st, false, MIME_ENCODING_QUOTED, qp()); }

// Python times its own call; the data is read from the file before the clock starts.
void pythonPeer(benchmark::State& st, const char* name, const char* prepare, const char* call)
{
    // The script stands between double quotes in the shell command, so its Python strings use
    // single quotes. The prepare text runs before the clock is read, which keeps a decoder's
    // encoding step out of its time.
    std::string script = std::string("import binascii, time, sys\n") + "data = open(sys.argv[1], 'rb').read()\n" +
                         prepare + "\nt = time.perf_counter()\n" + call + "\nprint(time.perf_counter() - t)\n";
    std::string cmd = std::string(DORIEL_PYTHON) + " -c \"" + script + "\" " + dataFile();
    for (auto _ : st) {
        FILE* p = popen(bench::measuredPeer(name, cmd).c_str(), "r");
        double seconds = 0;
        // The script prints one number, its elapsed seconds. Anything else, such as no output from
        // an interpreter that failed to start, ends the row, and a pipe that did open is closed
        // first.
        if (!p || std::fscanf(p, "%lf", &seconds) != 1) {
            st.SkipWithError("python failed");
            if (p)
                pclose(p);
            return;
        }
        pclose(p);
        // Reports Python's own figure, so interpreter start and file reading are left out. It
        // takes effect through UseManualTime in the registration.
        st.SetIterationTime(seconds);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

void BM_PythonBinasciiBase64Encode(benchmark::State& st) { pythonPeer(st, __func__, "", "binascii.b2a_base64(data)"); }
void BM_PythonBinasciiBase64Decode(benchmark::State& st)
{
    // Python decodes text that binascii encoded itself, not b64(). The name is taken with __func__
    // here because inside pythonPeer it would read "pythonPeer".
    pythonPeer(st, __func__, "enc = binascii.b2a_base64(data)", "binascii.a2b_base64(enc)");
}
void BM_PythonBinasciiQuotedEncode(benchmark::State& st) { pythonPeer(st, __func__, "", "binascii.b2a_qp(data)"); }
void BM_PythonBinasciiQuotedDecode(benchmark::State& st)
{
    pythonPeer(st, __func__, "enc = binascii.b2a_qp(data)", "binascii.a2b_qp(enc)");
}

// coreutils base64 timed around the process, output to /dev/null.
void coreutilsPeer(benchmark::State& st, const char* name, const std::string& args)
{
    // Prepared before the timed loop as input for the decoding row. main builds the same name to
    // delete it, so the suffix must match there.
    std::string encoded = dataFile() + ".b64";
    if (std::system(("base64 " + dataFile() + " > " + encoded).c_str()) != 0) {
        st.SkipWithError("base64 failed");
        return;
    }
    std::string cmd = "base64 " + args + " > /dev/null";
    // Each placeholder is five characters long, hence the 5 in replace. With the data in /tmp, "-d
    // @B64@" becomes "base64 -d /tmp/mime_bench.bin.b64 > /dev/null".
    auto pos = cmd.find("@B64@");
    if (pos != std::string::npos)
        cmd.replace(pos, 5, encoded);
    pos = cmd.find("@BIN@");
    if (pos != std::string::npos)
        cmd.replace(pos, 5, dataFile());
    for (auto _ : st) {
        // The clock spans the whole command, so starting the shell and the process and reading the
        // file count here, unlike in the Python rows.
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(bench::measuredPeer(name, cmd).c_str());
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            st.SkipWithError("base64 failed");
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

void BM_CoreutilsBase64Encode(benchmark::State& st) { coreutilsPeer(st, __func__, "@BIN@"); }
void BM_CoreutilsBase64Decode(benchmark::State& st) { coreutilsPeer(st, __func__, "-d @B64@"); }

}  // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QuotedEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QuotedDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PublicBase64Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PublicBase64Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PublicQuotedEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PublicQuotedDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The peer rows take one pass per run, since each pass starts a new process, and use the time
// handed to SetIterationTime.
BENCHMARK(BM_PythonBinasciiBase64Encode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PythonBinasciiBase64Decode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PythonBinasciiQuotedEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PythonBinasciiQuotedDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_CoreutilsBase64Encode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_CoreutilsBase64Decode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The 64 MB input and its encodings are made before any benchmark runs, so no row pays for them.
int main(int argc, char** argv)
{
    // data() comes first because the other three are built from it.
    data();
    b64();
    qp();
    dataFile();
    // Pairs name the benchmark functions as strings, so renaming a function means changing it here
    // too, without help from the compiler. Only the public-call rows are paired; the engine rows
    // appear in the table alone.
    const int rc = bench::runPaired(
        argc, argv,
        {{"BM_PublicBase64Encode", "BM_PythonBinasciiBase64Encode", "base64 encode, binascii / public call", false},
         {"BM_PublicBase64Decode", "BM_PythonBinasciiBase64Decode", "base64 decode, binascii / public call", false},
         {"BM_PublicQuotedEncode", "BM_PythonBinasciiQuotedEncode", "QP encode, binascii / public call", false},
         {"BM_PublicQuotedDecode", "BM_PythonBinasciiQuotedDecode", "QP decode, binascii / public call", false},
         {"BM_PublicBase64Encode", "BM_CoreutilsBase64Encode", "base64 encode, coreutils process / public call",
          false},
         {"BM_PublicBase64Decode", "BM_CoreutilsBase64Decode", "base64 decode, coreutils process / public call",
          false}});
    // Clean-up waits until the peers have finished reading, and rc is kept so that the exit code
    // is that of the run. If no coreutils row ran, the second file may not exist; the failed
    // remove is ignored.
    std::remove(dataFile().c_str());
    std::remove((dataFile() + ".b64").c_str());
    return rc;
}
