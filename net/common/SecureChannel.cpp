/*
 * Runs a TLS session over a caller-supplied transport by way of two memory BIOs, so the TLS
 * library itself never touches the socket. Create picks versions and certificate, Handshake
 * settles the session, and Read and Write follow it. Incoming bytes go from the transport through
 * the in BIO to SSL; outgoing ones go from SSL through the out BIO and m_out to the transport,
 * with m_outFront marking how far they were sent. After the handshake m_io guards this state and
 * is released around AwaitSocket. The certificate half loads PEM and PKCS#12 files into entries,
 * from which one is chosen by name.
 */
#include "SecureChannel.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "Errors.h"
#include "Heap.h"
#include "Text.h"
#include "Trace.h"

namespace tv {

namespace {

// The most one SSL_read or SSL_write call is given: a Write of 20000 bytes is encrypted in pieces
// of 8192, 8192 and 3616.
constexpr size_t kRecordStep = 8192;

// --- process state ---------------------------------------------------------------------------

std::mutex g_loadMutex;
// Changed only under g_loadMutex, together with the context and provider pointers around it, so
// that they are set up and freed as one.
bool g_loaded = false;
// PKCS#12 files are read in a context of their own that also carries the legacy provider (RC2
// and 3DES of older files), so the process's default context keeps only modern algorithms.
OSSL_LIB_CTX* g_pkcs12Context = nullptr;
OSSL_PROVIDER* g_pkcs12Default = nullptr;
OSSL_PROVIDER* g_pkcs12Legacy = nullptr;
// Channels alive: keys read from PKCS#12 files belong to that context, so it is freed only when
// no channel holds one any more.
std::atomic<int> g_channels{0};

std::string lower(std::string s)
{
    // The cast matters for UTF-8 names: passing a negative char to tolower is undefined behaviour.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// --- certificates ------------------------------------------------------------------------------

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// One certificate and what belongs to it, each object held by a reference of the entry's own. A
// null key is allowed: such an entry can be found by name, but useEntry refuses it. The chain
// holds the file's other certificates and not cert itself.
struct StoreEntry {
    X509Ptr cert;
    KeyPtr key;
    std::vector<X509Ptr> chain;
    std::string friendlyName;
};

std::string nameText(const X509_NAME* name)
{
    if (!name)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // "CN=host, O=org, C=TW": most specific first, UTF-8 kept as is.
    unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
    X509_NAME_print_ex(bio, name, 0, flags);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The BIO keeps ownership of the bytes data points to, so they are copied before BIO_free.
    std::string out(data ? data : "", n > 0 ? size_t(n) : 0);
    BIO_free(bio);
    return out;
}

// Only a file that cannot be opened clears ok. An empty file gives ok true and an empty string,
// which lets openStore return a different code for each case.
std::string readWholeFile(const std::filesystem::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    if (!ok)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

KeyPtr keyFromPem(const std::string& bytes)
{
    BIO* bio = BIO_new_mem_buf(bytes.data(), int(bytes.size()));
    if (!bio)
        return nullptr;
    // With no callback given, the last argument is taken as the passphrase itself. A null there
    // would make the TLS library prompt for one on the terminal.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(bio);
    // Bytes without a readable key are an ordinary case here, so the errors this leaves in the
    // thread's queue are dropped.
    ERR_clear_error();
    return KeyPtr(key);
}

// The PEM file's certificates (the first is the entry, the rest its chain) and its key (or the
// key of a sibling <stem>.key). The friendly name is the file's stem.
bool loadPem(const std::filesystem::path& path, std::vector<StoreEntry>& out)
{
    bool ok;
    std::string bytes = readWholeFile(path, ok);
    if (!ok)
        return false;
    BIO* bio = BIO_new_mem_buf(bytes.data(), int(bytes.size()));
    if (!bio)
        return false;
    StoreEntry entry;
    // The reader skips PEM blocks of other kinds, so a key may stand before, between or after the
    // certificates. The loop ends at the first read that yields nothing, which also queues an
    // error at the end of the file; that is cleared below.
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (!entry.cert)
            entry.cert.reset(x);
        else
            entry.chain.emplace_back(x);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (!entry.cert)
        return false;
    entry.key = keyFromPem(bytes);
    if (!entry.key) {
        std::filesystem::path keyPath = path;
        keyPath.replace_extension(".key");
        std::string keyBytes = readWholeFile(keyPath, ok);
        if (ok)
            entry.key = keyFromPem(keyBytes);
    }
    // A key that does not match the certificate is dropped, but the entry stays: its name can
    // still be found, and the lookup then ends in a credentials error instead of a handshake with
    // the wrong key.
    if (entry.key && X509_check_private_key(entry.cert.get(), entry.key.get()) != 1) {
        entry.key.reset();
        ERR_clear_error();
    }
    entry.friendlyName = path.stem().string();
    out.push_back(std::move(entry));
    return true;
}

// A PKCS#12 blob with the password, and with an empty password when none was given. 0 or the
// error code.
uint32_t loadPkcs12(const std::string& bytes, const Credentials& credentials, std::vector<StoreEntry>& out)
{
    // Comes first because g_pkcs12Context, which the parse below switches to, exists only after a
    // successful load.
    if (LoadSecurity() != 0)
        return TV_ERROR_SECURITY_NOT_INITIALIZED;
    // The calling thread's default context is switched for the time of the parse, so every
    // algorithm the file needs is fetched from the context with the legacy provider.
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(g_pkcs12Context);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(bytes.size()));
    uint32_t result = TV_ERROR_SECURITY_CREDENTIALS;
    if (p12) {
        // A password that was given is the only one tried. Without one, null gets an attempt of
        // its own, since PKCS#12 derives its keys differently for no password and for a
        // zero-length one.
        std::vector<const char*> passwords;
        if (credentials.hasPassword)
            passwords.push_back(credentials.password.c_str());
        else {
            passwords.push_back("");
            passwords.push_back(nullptr);
        }
        for (const char* password : passwords) {
            EVP_PKEY* key = nullptr;
            X509* cert = nullptr;
            STACK_OF(X509)* ca = nullptr;
            // A parse that succeeds but yields no certificate counts as a failed attempt. Whatever
            // it did yield is freed below before the next password is tried.
            if (PKCS12_parse(p12, password, &key, &cert, &ca) == 1 && cert) {
                StoreEntry entry;
                entry.cert.reset(cert);
                entry.key.reset(key);
                int length = 0;
                if (unsigned char* alias = X509_alias_get0(cert, &length))
                    entry.friendlyName.assign(reinterpret_cast<char*>(alias), size_t(length));
                // The entry takes over the stack's references one by one, so afterwards only the
                // stack itself is freed. Using sk_X509_pop_free here would release every chain
                // certificate twice.
                for (int i = 0; ca && i < sk_X509_num(ca); ++i)
                    entry.chain.emplace_back(sk_X509_value(ca, i));
                sk_X509_free(ca);
                out.push_back(std::move(entry));
                result = 0;
                break;
            }
            EVP_PKEY_free(key);
            X509_free(cert);
            sk_X509_pop_free(ca, X509_free);
        }
        PKCS12_free(p12);
    }
    ERR_clear_error();
    // There is no return between the switch and this line. Leaving earlier would keep the thread
    // fetching algorithms, the legacy ones included, from the PKCS#12 context.
    OSSL_LIB_CTX_set0_default(previous);
    return result;
}

// A relative XDG_CONFIG_HOME is ignored in favour of HOME. With HOME unset or empty the result is
// /.config.
std::filesystem::path configHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config";
}

// The folder of a store name inside base: the exact name, else one that differs only in case.
std::filesystem::path storeFolder(const std::filesystem::path& base, const std::string& name)
{
    std::error_code ec;
    std::filesystem::path exact = base / name;
    if (std::filesystem::is_directory(exact, ec))
        return exact;
    // Building the iterator with ec makes a missing base an empty loop instead of an exception.
    // The empty path returned then tells openStore that there is no such store.
    for (const auto& item : std::filesystem::directory_iterator(base, ec))
        if (item.is_directory(ec) && strcasecmp(item.path().filename().c_str(), name.c_str()) == 0)
            return item.path();
    return {};
}

// Opens the store the credentials name. 0 or the error code.
uint32_t openStore(const Credentials& credentials, std::vector<StoreEntry>& entries)
{
    std::string text = credentials.certStore;
    uint32_t location = credentials.options ? credentials.options : CREDENTIAL_CURRENT_USER;
    // A prefix replaces the whole location taken from the options: "HKLM:Web" opens the folder Web
    // below the machine's stores even when the options name the current user.
    if (startsWithNoCase(text, "HKLM:")) {
        location = CREDENTIAL_LOCAL_MACHINE;
        text.erase(0, 5);
    } else if (startsWithNoCase(text, "HKCU:")) {
        location = CREDENTIAL_CURRENT_USER;
        text.erase(0, 5);
    }
    std::error_code ec;
    // Text that names an existing regular file is read as PKCS#12 whatever the location says. The
    // folder lookup is left for text that names no file, when the key-file option is not set
    // either.
    bool isFile = !text.empty() && std::filesystem::is_regular_file(text, ec);
    if (isFile || (location & CREDENTIAL_KEY_FILE)) {
        if (text.empty())
            return TV_ERROR_INVALID_FILE_NAME;
        bool ok;
        std::string bytes = readWholeFile(text, ok);
        if (!ok || !isFile)
            return TV_ERROR_FILE_NOT_FOUND;
        if (bytes.empty())
            return TV_ERROR_INVALID_FILE_TYPE;
        return loadPkcs12(bytes, credentials, entries);
    }
    std::filesystem::path base = (location & CREDENTIAL_LOCAL_MACHINE) ? MachineStoreFolder() : UserStoreFolder();
    std::filesystem::path folder = storeFolder(base, text.empty() ? "MY" : text);
    if (folder.empty())
        return TV_ERROR_SECURITY_CREDENTIALS;
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec))
        if (item.is_regular_file(ec))
            files.push_back(item.path());
    // Directory order is arbitrary. Sorting gives the "first" match of findByName a fixed meaning
    // for the same set of files.
    std::sort(files.begin(), files.end());
    // A file that cannot be read, or not with this password, is left out and the rest still load.
    // The store therefore opens with code 0 even when no entry came of it, and the callers find
    // that out through findByName.
    for (const auto& file : files) {
        std::string ext = lower(file.extension().string());
        if (ext == ".p12" || ext == ".pfx") {
            bool ok;
            std::string bytes = readWholeFile(file, ok);
            if (ok)
                loadPkcs12(bytes, credentials, entries);
        } else if (ext == ".pem" || ext == ".crt" || ext == ".cer") {
            loadPem(file, entries);
        }
    }
    return 0;
}

// The first certificate whose friendly name is the name (any case), else the first whose subject
// contains it; an empty name takes the first certificate with a key.
StoreEntry* findByName(std::vector<StoreEntry>& entries, const std::string& name)
{
    // The pointer returned leads into entries, so it holds only while that vector lives and does
    // not grow.
    if (name.empty()) {
        for (auto& e : entries)
            if (e.key)
                return &e;
        return nullptr;
    }
    for (auto& e : entries)
        if (strcasecmp(e.friendlyName.c_str(), name.c_str()) == 0)
            return &e;
    // The search runs over the text nameText prints, attribute labels included: "webm" finds
    // "CN=Webmail, O=Shop", and so does "o=shop". All friendly names were tried before the first
    // subject.
    std::string wanted = lower(name);
    for (auto& e : entries)
        if (lower(nameText(X509_get_subject_name(e.cert.get()))).find(wanted) != std::string::npos)
            return &e;
    return nullptr;
}

// The certificate goes in before the key because SSL_CTX_use_PrivateKey checks the key against the
// certificate already set. The context takes references of its own to all of them, so the caller's
// entries may be destroyed afterwards.
bool useEntry(SSL_CTX* ctx, StoreEntry& entry)
{
    if (!entry.key)
        return false;
    if (SSL_CTX_use_certificate(ctx, entry.cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, entry.key.get()) != 1)
        return false;
    for (auto& c : entry.chain)
        if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1)
            return false;
    return true;
}

// --- protocol versions -----------------------------------------------------------------------

struct VersionPlan {
    int minVersion = 0;
    int maxVersion = 0;
    bool legacy = false;  // TLS 1.0/1.1 in the range: their handshake signatures must be let through
};

bool planVersions(uint32_t bits, bool fallback, VersionPlan& plan)
{
    // The version constants rise with the version, so the first element of the sorted set is the
    // oldest and the last the newest.
    std::set<int> allowed;
    if (bits & SECURITY_PROTOCOL_TLS10)
        allowed.insert(TLS1_VERSION);
    if (bits & SECURITY_PROTOCOL_TLS11)
        allowed.insert(TLS1_1_VERSION);
    if (bits & SECURITY_PROTOCOL_TLS12)
        allowed.insert(TLS1_2_VERSION);
    // Asking for 1.3 admits 1.2 as well. With 1.3 alone the range is 1.2 to 1.3, and the fallback
    // leaves it so, because its condition does not look at the 1.3 bit.
    if (bits & SECURITY_PROTOCOL_TLS13) {
        allowed.insert(TLS1_2_VERSION);
        allowed.insert(TLS1_3_VERSION);
    }
    // The fallback widens the range down to 1.0; the newest version asked for stays the first
    // choice, so a server of today still gets 1.2 or 1.3.
    if (fallback && (bits & (SECURITY_PROTOCOL_TLS10 | SECURITY_PROTOCOL_TLS11 | SECURITY_PROTOCOL_TLS12)))
        allowed.insert(TLS1_VERSION);
    // SSL 2 and 3 are gone from the TLS library: asked for alone, there is nothing to offer.
    if (allowed.empty())
        return false;
    // One range from the oldest to the newest asked for: a version left out in between would
    // make the TLS library stop below the gap (1.0 and 1.2 asked would offer 1.0 alone).
    plan.minVersion = *allowed.begin();
    plan.maxVersion = *allowed.rbegin();
    plan.legacy = plan.minVersion < TLS1_2_VERSION;
    return true;
}

// The library's own security callback, kept for every question the old versions do not change.
using SecurityCallback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);
// One value for the process, stored by Create when a channel's range includes 1.0 or 1.1. It is
// atomic since channels may be created and shake hands on several threads.
std::atomic<SecurityCallback> g_defaultSecurity{nullptr};

// TLS 1.0 and 1.1 sign their handshake with MD5+SHA-1 (RSA) or SHA-1 (ECDSA), which the default
// security level refuses. Only those signatures, and only in a session that settled on one of
// those versions, are let through; everything else (the certificate chain's key sizes and
// signatures above all, the ciphers, the key exchange) is judged at the default level.
int legacySecurity(const SSL* ssl, const SSL_CTX* ctx, int op, int bits, int nid, void* other, void* ex)
{
    // The default verdict is asked for first and a yes is final, so this callback can only add
    // permissions. While no default is stored, everything but the old handshake signatures is
    // refused.
    SecurityCallback standard = g_defaultSecurity.load();
    if (standard && standard(ssl, ctx, op, bits, nid, other, ex))
        return 1;
    // SSL_SECOP_PEER only marks a question as being about the other side's data. Without masking
    // it out, the peer's signatures would not match the values below.
    const int what = op & ~SSL_SECOP_PEER;
    const bool handshakeSignature =
        what == SSL_SECOP_SIGALG_CHECK || what == SSL_SECOP_SIGALG_SHARED || what == SSL_SECOP_SIGALG_SUPPORTED;
    if (handshakeSignature && ssl && (nid == NID_md5_sha1 || nid == NID_sha1)) {
        const int version = SSL_version(ssl);
        return version >= TLS1_VERSION && version < TLS1_2_VERSION;
    }
    return 0;
}

void toSystemTime(const ASN1_TIME* t, TV_SYSTEMTIME& out)
{
    // Cleared before anything can fail, so a missing or unreadable time comes back as all zeros
    // and not as the caller's old content.
    out = {};
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return;
    // A tm counts years from 1900 and months from 0: 124 and 0 become 2024 and January as 1.
    out.wYear = uint16_t(tm.tm_year + 1900);
    out.wMonth = uint16_t(tm.tm_mon + 1);
    out.wDay = uint16_t(tm.tm_mday);
    out.wHour = uint16_t(tm.tm_hour);
    out.wMinute = uint16_t(tm.tm_min);
    out.wSecond = uint16_t(tm.tm_sec);
    // ASN1_TIME_to_tm leaves the weekday unset: take it from the date itself.
    std::tm copy = tm;
    // timegm reads the fields as UTC, with no local time zone, and may rewrite them, which is why
    // it gets a copy. The weekday counts from Sunday as 0.
    time_t seconds = timegm(&copy);
    std::tm back{};
    gmtime_r(&seconds, &back);
    out.wDayOfWeek = uint16_t(back.tm_wday);
}

// Decides in Handshake whether the certificate is matched against an address or a host name. The
// parsed bytes are thrown away; 16 are enough for either family.
bool isAddressLiteral(const std::string& name)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

// --- credentials -------------------------------------------------------------------------------

Credentials Credentials::From(const SECURITYCREDENTIALS* record)
{
    // A null record returns this default-constructed object unchanged.
    Credentials c;
    if (record) {
        c.protocol = record->dwProtocol ? record->dwProtocol : SECURITY_PROTOCOL_DEFAULT;
        c.options = record->dwOptions;
        // Null text becomes an empty string, since a std::string must not be built from a null
        // pointer.
        auto take = [](const char* s) { return s ? std::string(s) : std::string(); };
        c.hostName = take(record->lpszHostName);
        c.userName = take(record->lpszUserName);
        c.password = take(record->lpszPassword);
        // An empty password counts as none given, which sends loadPkcs12 down the path that tries
        // its passwords for that case.
        c.hasPassword = record->lpszPassword && *record->lpszPassword;
        c.certStore = take(record->lpszCertStore);
        c.certName = take(record->lpszCertName);
        c.keyFile = take(record->lpszKeyFile);
    }
    return c;
}

// Builds a narrow record from a wide one. The record's pointers lead into m_text, so it is usable
// only as long as this object lives.
Utf8Credentials::Utf8Credentials(const SECURITYCREDENTIALSW* record) : m_null(record == nullptr)
{
    if (!record)
        return;
    m_record.dwSize = sizeof(SECURITYCREDENTIALS);
    m_record.dwProtocol = record->dwProtocol;
    m_record.dwOptions = record->dwOptions;
    m_record.dwReserved = record->dwReserved;
    // in and out are paired by index, so both lists must keep the same field order; a swapped pair
    // would put one field's text into another.
    const char16_t* in[6] = {record->lpszHostName,  record->lpszUserName, record->lpszPassword,
                             record->lpszCertStore, record->lpszCertName, record->lpszKeyFile};
    const char** out[6] = {&m_record.lpszHostName,  &m_record.lpszUserName, &m_record.lpszPassword,
                           &m_record.lpszCertStore, &m_record.lpszCertName, &m_record.lpszKeyFile};
    for (int i = 0; i < 6; ++i) {
        if (!in[i])
            continue;
        m_text[i] = Utf16ToUtf8(std::u16string_view(in[i], Utf16Length(in[i])));
        *out[i] = m_text[i].c_str();
    }
}

CredentialsCopy::CredentialsCopy(const SECURITYCREDENTIALS* record) : m_null(record == nullptr)
{
    if (!record)
        return;
    // The plain copy also takes over the caller's string pointers. The loop below therefore resets
    // all six before pointing the non-null ones at this object's own text.
    m_record = *record;
    m_record.dwSize = sizeof(SECURITYCREDENTIALS);
    const char* in[6] = {record->lpszHostName,  record->lpszUserName, record->lpszPassword,
                         record->lpszCertStore, record->lpszCertName, record->lpszKeyFile};
    const char** out[6] = {&m_record.lpszHostName,  &m_record.lpszUserName, &m_record.lpszPassword,
                           &m_record.lpszCertStore, &m_record.lpszCertName, &m_record.lpszKeyFile};
    for (int i = 0; i < 6; ++i) {
        *out[i] = nullptr;
        if (!in[i])
            continue;
        m_text[i] = in[i];
        *out[i] = m_text[i].c_str();
    }
}

namespace {

// Puts the record and its strings into one allocation, so a single Free releases everything. The
// strings follow the record back to back with their terminators: in char, "ab" and "xyz" add 3 and
// 4 bytes to its size.
template <typename Char, typename Record>
Record* newBlock(uint32_t protocol, uint32_t options, const Char* const* strings)
{
    auto length = [](const Char* s) {
        size_t n = 0;
        // The test of s lets a null string count as length 0.
        while (s && s[n])
            ++n;
        return n;
    };
    size_t size = sizeof(Record);
    for (int i = 0; i < 4; ++i)
        if (strings[i])
            size += (length(strings[i]) + 1) * sizeof(Char);
    // The block comes zero-filled, so fields that are not set below, such as the host name, the
    // key file and any string passed as null, are null pointers.
    auto* record = static_cast<Record*>(Alloc(size));
    if (!record) {
        SetLastError(TV_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    record->dwSize = sizeof(Record);
    record->dwProtocol = protocol;
    record->dwOptions = options;
    Char* text = reinterpret_cast<Char*>(record + 1);
    const Char** fields[4] = {&record->lpszUserName, &record->lpszPassword, &record->lpszCertStore,
                              &record->lpszCertName};
    for (int i = 0; i < 4; ++i) {
        if (!strings[i])
            continue;
        size_t n = length(strings[i]);
        std::memcpy(text, strings[i], n * sizeof(Char));
        text[n] = 0;
        *fields[i] = text;
        // Steps over the terminator as well, matching the length + 1 counted for each string in
        // the size above.
        text += n + 1;
    }
    return record;
}

}  // namespace

SECURITYCREDENTIALS* NewCredentialsBlock(uint32_t protocol, uint32_t options, const char* userName,
                                         const char* password, const char* certStore, const char* certName)
{
    const char* strings[4] = {userName, password, certStore, certName};
    return newBlock<char, SECURITYCREDENTIALS>(protocol, options, strings);
}

SECURITYCREDENTIALSW* NewCredentialsBlockW(uint32_t protocol, uint32_t options, const char16_t* userName,
                                           const char16_t* password, const char16_t* certStore,
                                           const char16_t* certName)
{
    const char16_t* strings[4] = {userName, password, certStore, certName};
    return newBlock<char16_t, SECURITYCREDENTIALSW>(protocol, options, strings);
}

// Serves both the narrow and the wide block, since each is one allocation from newBlock.
void FreeCredentialsBlock(void* block) { Free(block); }

// --- loading -----------------------------------------------------------------------------------

uint32_t LoadSecurity()
{
    // Held for the whole set-up: of two threads that arrive together, the second waits and then
    // finds everything loaded.
    std::lock_guard<std::mutex> guard(g_loadMutex);
    if (g_loaded)
        return 0;
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        SetLastError(TV_ERROR_SECURITY_NOT_INITIALIZED);
        return TV_ERROR_SECURITY_NOT_INITIALIZED;
    }
    g_pkcs12Context = OSSL_LIB_CTX_new();
    if (!g_pkcs12Context) {
        SetLastError(TV_ERROR_SECURITY_NOT_INITIALIZED);
        return TV_ERROR_SECURITY_NOT_INITIALIZED;
    }
    g_pkcs12Default = OSSL_PROVIDER_load(g_pkcs12Context, "default");
    // Without the legacy module only files with modern encryption can be read.
    g_pkcs12Legacy = OSSL_PROVIDER_load(g_pkcs12Context, "legacy");
    // A provider module that is not installed leaves errors in the queue. They are dropped here
    // because this function goes on without it.
    ERR_clear_error();
    g_loaded = true;
    return 0;
}

bool SecurityLoaded()
{
    std::lock_guard<std::mutex> guard(g_loadMutex);
    return g_loaded;
}

void UnloadSecurity()
{
    std::lock_guard<std::mutex> guard(g_loadMutex);
    // While a channel lives the call does nothing and is not remembered, so it has to be made
    // again once the last channel is gone. After an unload, LoadSecurity starts from the
    // beginning.
    if (!g_loaded || g_channels.load() > 0)
        return;
    // The providers were loaded into the context, so they are given back before it is freed.
    if (g_pkcs12Legacy)
        OSSL_PROVIDER_unload(g_pkcs12Legacy);
    if (g_pkcs12Default)
        OSSL_PROVIDER_unload(g_pkcs12Default);
    OSSL_LIB_CTX_free(g_pkcs12Context);
    g_pkcs12Legacy = g_pkcs12Default = nullptr;
    g_pkcs12Context = nullptr;
    g_loaded = false;
}

std::filesystem::path UserStoreFolder() { return configHome() / "Orvenne/Tovrin/certs"; }

std::filesystem::path MachineStoreFolder()
{
    std::string first = "/etc/xdg";
    // Only the first folder of the list counts: "/a:/b" gives /a. A list that does not begin with
    // a slash is ignored and /etc/xdg stays.
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs == '/') {
        first = dirs;
        first = first.substr(0, first.find(':'));
    }
    return std::filesystem::path(first) / "Orvenne/Tovrin/certs";
}

// Makes the same openStore and findByName lookup that Create makes for a server, so a caller
// learns of a missing certificate or key before any channel exists. On false the reason is in the
// last error.
bool CheckServerCertificate(const Credentials& credentials)
{
    std::vector<StoreEntry> entries;
    if (uint32_t code = openStore(credentials, entries)) {
        SetLastError(code);
        return false;
    }
    StoreEntry* e = findByName(entries, credentials.certName);
    if (!e || !e->key) {
        SetLastError(TV_ERROR_SECURITY_CREDENTIALS);
        return false;
    }
    return true;
}

// Folds OpenSSL's verify codes into the few statuses callers know; the various issuer problems all
// become untrusted. A code not listed becomes invalid, so an unfamiliar failure is not reported as
// valid.
int CertificateStatusFromVerify(long result)
{
    switch (result) {
    case X509_V_OK: return SECURITY_CERTIFICATE_VALID;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return SECURITY_CERTIFICATE_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return SECURITY_CERTIFICATE_UNTRUSTED;
    case X509_V_ERR_CERT_REVOKED: return SECURITY_CERTIFICATE_REVOKED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return SECURITY_CERTIFICATE_NOMATCH;
    default: return SECURITY_CERTIFICATE_INVALID;
    }
}

// --- the refused certificate of the thread ------------------------------------------------------

namespace {
// Holds the texts itself because the pointers Information puts into info lead into the channel,
// which may be gone when somebody asks. RefusedCertificateInformation replaces them with pointers
// into these strings.
struct Refused {
    bool known = false;
    SECURITYINFO info{};
    std::string issuer, subject, fingerprint;
};
thread_local Refused t_refused;
}  // namespace

void RememberRefusedCertificate(SecureChannel& channel)
{
    SECURITYINFO info{};
    tv::PreserveLastError keep;
    if (!channel.Information(info))
        return;
    Refused& r = t_refused;
    r.issuer = info.lpszCertIssuer ? info.lpszCertIssuer : "";
    r.subject = info.lpszCertSubject ? info.lpszCertSubject : "";
    r.fingerprint = info.lpszFingerprint ? info.lpszFingerprint : "";
    r.info = info;
    r.known = true;
}

// The pointers handed out lead into this thread's own copy. They hold until the same thread
// remembers another refusal, and they must not outlive the thread.
bool RefusedCertificateInformation(SECURITYINFO& info)
{
    Refused& r = t_refused;
    if (!r.known)
        return false;
    info = r.info;
    info.lpszCertIssuer = r.issuer.c_str();
    info.lpszCertSubject = r.subject.c_str();
    info.lpszFingerprint = r.fingerprint.c_str();
    return true;
}

// --- the channel -------------------------------------------------------------------------------

struct SecureChannel::Impl {
    Impl() { ++g_channels; }
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // bytes from the peer, owned by ssl
    BIO* out = nullptr;  // bytes for the peer, owned by ssl
    Credentials credentials;
    // The server's certificate as the chain check saw it (a reference of ours): what a refused
    // handshake reports.
    X509* checkedPeer = nullptr;
    ~Impl()
    {
        X509_free(checkedPeer);
        // SSL_set_bio passed both BIOs to ssl, so this frees them too; freeing in or out
        // separately would release them twice.
        if (ssl)
            SSL_free(ssl);
        if (ctx)
            SSL_CTX_free(ctx);
        // Counted down only after ssl and ctx are freed. Earlier, UnloadSecurity on another thread
        // could free the PKCS#12 context while a key from it was still held.
        --g_channels;
    }
};

// Builds the context, installs the certificate and only then makes the SSL object, which copies
// the context's settings at that moment. On failure the result is null with the last error set,
// and the unique_ptr destroys whatever was already built.
std::unique_ptr<SecureChannel> SecureChannel::Create(Role role, const Credentials& credentials, bool fallback)
{
    if (LoadSecurity() != 0)
        return nullptr;
    // A new client attempt starts with nothing remembered, so a later query on this thread cannot
    // report the certificate of an earlier connection.
    if (role == Role::Client)
        t_refused.known = false;
    VersionPlan plan;
    if (!planVersions(credentials.protocol, fallback, plan)) {
        SetLastError(TV_ERROR_SECURITY_CREDENTIALS);
        return nullptr;
    }
    std::unique_ptr<SecureChannel> channel(new SecureChannel);
    channel->m_role = role;
    channel->m_impl = std::make_unique<Impl>();
    Impl& impl = *channel->m_impl;
    impl.credentials = credentials;
    impl.ctx = SSL_CTX_new(role == Role::Client ? TLS_client_method() : TLS_server_method());
    auto fail = [&](uint32_t code) {
        ERR_clear_error();
        SetLastError(code);
        return nullptr;
    };
    if (!impl.ctx)
        return fail(TV_ERROR_SECURITY_CREDENTIALS);
    SSL_CTX_set_min_proto_version(impl.ctx, plan.minVersion);
    SSL_CTX_set_max_proto_version(impl.ctx, plan.maxVersion);
    if (plan.legacy) {
        // The callback is fetched before it is replaced. In the other order legacySecurity would
        // be stored as its own default and call itself without end.
        g_defaultSecurity.store(SSL_CTX_get_security_callback(impl.ctx));
        SSL_CTX_set_security_callback(impl.ctx, &legacySecurity);
    }
    SSL_CTX_set_app_data(impl.ctx, &impl.credentials);
    if (role == Role::Client) {
        // The server's chain is checked inside the handshake (Handshake sets how a failure
        // counts), before anything of the client's own, its certificate above all, is sent.
        SSL_CTX_set_verify(impl.ctx, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_default_verify_paths(impl.ctx);
        if (!credentials.certName.empty()) {
            std::vector<StoreEntry> entries;
            // Missing files, wrong types and the like all become the credentials error here; only
            // a TLS library that could not be loaded keeps its own code.
            if (uint32_t code = openStore(credentials, entries))
                return fail(code == TV_ERROR_SECURITY_NOT_INITIALIZED ? code : TV_ERROR_SECURITY_CREDENTIALS);
            StoreEntry* e = findByName(entries, credentials.certName);
            if (!e || !useEntry(impl.ctx, *e))
                return fail(TV_ERROR_SECURITY_CREDENTIALS);
        }
        // Without a named certificate none is offered, even to a server that asks: a key of
        // the user's store goes only where the caller chose to send it.
    } else {
        std::vector<StoreEntry> entries;
        if (uint32_t code = openStore(credentials, entries))
            return fail(code == TV_ERROR_SECURITY_NOT_INITIALIZED ? code : TV_ERROR_SECURITY_CREDENTIALS);
        // A server cannot go on without a certificate. With an empty certName this takes the first
        // entry that has a key; with a name, an entry without one fails in useEntry.
        StoreEntry* e = findByName(entries, credentials.certName);
        if (!e || !useEntry(impl.ctx, *e))
            return fail(TV_ERROR_SECURITY_CREDENTIALS);
    }
    impl.ssl = SSL_new(impl.ctx);
    impl.in = BIO_new(BIO_s_mem());
    impl.out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the BIOs belong to nobody else, and the destructor of Impl does not free
    // them, so it is done by hand. BIO_free accepts null for whichever was not made.
    if (!impl.ssl || !impl.in || !impl.out) {
        BIO_free(impl.in);
        BIO_free(impl.out);
        impl.in = impl.out = nullptr;
        return fail(TV_ERROR_OUT_OF_MEMORY);
    }
    BIO_set_mem_eof_return(impl.in, -1);  // an empty input BIO means "more to come"
    SSL_set_bio(impl.ssl, impl.in, impl.out);
    if (role == Role::Client)
        SSL_set_connect_state(impl.ssl);
    else
        SSL_set_accept_state(impl.ssl);
    return channel;
}

SecureChannel::~SecureChannel() = default;

// Moves all that SSL has produced to the end of m_out, behind bytes still unsent, so records leave
// in the order they were made. It takes no lock itself; after the handshake the caller holds m_io.
void SecureChannel::collect()
{
    char chunk[16384];
    while (BIO_ctrl_pending(m_impl->out) > 0) {
        int n = BIO_read(m_impl->out, chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_out.append(chunk, size_t(n));
    }
}

// Offers the collected bytes without waiting. True means only that nothing failed: if SendNow
// takes 60 of 100 bytes and then returns 0, m_outFront stays at 60 and the result is still true.
// Callers compare m_outFront with the size to learn whether anything is left.
bool SecureChannel::pushOut(SecureTransport& transport)
{
    collect();
    while (m_outFront < m_out.size()) {
        ptrdiff_t n = transport.SendNow(m_out.data() + m_outFront, m_out.size() - m_outFront);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        m_outFront += size_t(n);
    }
    if (m_outFront == m_out.size()) {
        m_out.clear();
        m_outFront = 0;
    }
    return true;
}

// Sends every byte made so far, waiting as SendAll does (the handshake and the close
// notification, which nobody else sends beside).
bool SecureChannel::flush(SecureTransport& transport)
{
    collect();
    if (m_outFront < m_out.size() && !transport.SendAll(m_out.data() + m_outFront, m_out.size() - m_outFront))
        return false;
    m_out.clear();
    m_outFront = 0;
    return true;
}

// Passes the transport's result on for the caller to judge: a positive count was handed to SSL, 0
// means the peer closed, kNothing that no bytes are there yet, and another negative value a
// failure.
ptrdiff_t SecureChannel::feed(SecureTransport& transport, bool wait)
{
    char chunk[16384];
    ptrdiff_t n = transport.Receive(chunk, sizeof chunk, wait);
    if (n > 0)
        BIO_write(m_impl->in, chunk, int(n));
    return n;
}

namespace {

// Keeps the server's certificate for the report; the verdict stays the chain check's own, and
// the channel's verify mode decides whether a failure ends the handshake.
int keepCheckedPeer(int ok, X509_STORE_CTX* store)
{
    // The store context leads to the SSL object, and its app data is the Impl that Handshake put
    // there before the first handshake step.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* impl = ssl ? static_cast<SecureChannel::Impl*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // The callback runs several times for one chain, so only the first call stores the
    // certificate. It takes a reference of its own, since the store context is gone when
    // verification ends.
    if (impl && leaf && !impl->checkedPeer && X509_up_ref(leaf) == 1)
        impl->checkedPeer = leaf;
    return ok;
}

}  // namespace

// Alternates between SSL_do_handshake, sending what it made and waiting for the peer. Sending
// comes before waiting, or both sides would wait for each other. It does not take m_io, so no
// other method may use the channel until it returns.
bool SecureChannel::Handshake(SecureTransport& transport, const std::string& targetName, PeerCheck check)
{
    SSL* ssl = m_impl->ssl;
    if (m_role == Role::Client) {
        if (targetName.empty()) {
            SetLastError(TV_ERROR_INVALID_HOSTNAME);
            return false;
        }
        // An address is matched against the certificate's address entries, and no server name is
        // sent, because that extension carries host names only. A host name is both sent and
        // checked.
        if (isAddressLiteral(targetName)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), targetName.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, targetName.c_str());
            SSL_set1_host(ssl, targetName.c_str());
        }
        SSL_set_app_data(ssl, m_impl.get());
        // With SSL_VERIFY_PEER a failed check ends the handshake with an alert. With
        // SSL_VERIFY_NONE the client carries on, and the verdict can still be read after the
        // handshake.
        SSL_set_verify(ssl, check == PeerCheck::Refuse ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, &keepCheckedPeer);
    }
    while (true) {
        // SSL_get_error also looks at the thread's error queue. A leftover from an earlier call
        // would make a plain need for more input look like a fatal error.
        ERR_clear_error();
        int rc = SSL_do_handshake(ssl);
        // The alert of a refused certificate goes out too.
        if (!flush(transport))
            return false;
        if (rc == 1)
            break;
        // The out BIO is memory and takes whatever is written, so missing input is the one reason
        // to go round again.
        if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            const long verdict = SSL_get_verify_result(ssl);
            // The kept certificate shows that the chain check really ran. A handshake that failed
            // before that, for example for lack of a common version, is reported as a context
            // error instead.
            if (m_role == Role::Client && check == PeerCheck::Refuse && verdict != X509_V_OK && m_impl->checkedPeer) {
                // Stopped at the server's certificate: nothing of ours went to it.
                m_refused = true;
                m_certStatus = CertificateStatusFromVerify(verdict);
                SetLastError(TV_ERROR_SECURITY_CERTIFICATE);
                return false;
            }
            SetLastError(TV_ERROR_SECURITY_CONTEXT);
            return false;
        }
        ptrdiff_t n = feed(transport, true);
        if (n < 0)
            return false;
        // The peer closed the connection in the middle of the handshake.
        if (n == 0) {
            SetLastError(TV_ERROR_SECURITY_CONTEXT);
            return false;
        }
    }
    m_established = true;
    X509* peer = SSL_get0_peer_certificate(ssl);
    // Unless the check is Refuse, a client gets here with a bad certificate too, so the caller
    // must look at the status and not only at the true result. A server asks for no client
    // certificate, which gives NONE.
    m_certStatus = peer ? CertificateStatusFromVerify(SSL_get_verify_result(ssl)) : SECURITY_CERTIFICATE_NONE;
    return true;
}

// Takes decrypted data first and fetches more from the transport only when SSL_read asks for it.
// The result is the count, 0 at the end of the stream, or -1. Once some bytes are in the buffer,
// that count is returned even if a later step fails.
ptrdiff_t SecureChannel::Read(SecureTransport& transport, void* buffer, size_t length, bool wait)
{
    SSL* ssl = m_impl->ssl;
    char* out = static_cast<char*>(buffer);
    size_t total = 0;
    std::unique_lock<std::mutex> lock(m_io);
    if (m_peerClosed)
        return 0;
    while (total < length) {
        size_t step = std::min(length - total, kRecordStep);
        ERR_clear_error();
        int rc = SSL_read(ssl, out + total, int(step));
        // A renegotiation or key update asked for by the peer leaves answers to send.
        bool sent = pushOut(transport);
        if (rc > 0) {
            TraceLine("Decrypted buffer of %ld bytes", long(rc));
            total += size_t(rc);
            // Sending the answer failed, but these bytes are already decrypted and out of the SSL
            // object, so they are delivered and not lost behind an error.
            if (!sent)
                return ptrdiff_t(total);
            continue;
        }
        if (!sent)
            return total ? ptrdiff_t(total) : -1;
        int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_ZERO_RETURN) {
            // Later reads return 0 at once, without touching the SSL object or the transport.
            m_peerClosed = true;
            return ptrdiff_t(total);
        }
        if (error != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            if (total)
                return ptrdiff_t(total);
            SetLastError(TV_ERROR_SECURITY_DECRYPTION);
            return -1;
        }
        // Only the first step waits; later steps take what has already arrived.
        const bool mayWait = wait && total == 0;
        // A transport that waits apart is only polled here, and the waiting is done below with
        // m_io released. For the others Receive itself waits, with m_io held.
        ptrdiff_t n = feed(transport, mayWait && !transport.WaitsApart());
        if (n == SecureTransport::kNothing) {
            if (!mayWait) {
                if (total)
                    return ptrdiff_t(total);
                SetLastError(TV_ERROR_OPERATION_WOULD_BLOCK);
                return -1;
            }
            // The wait leaves the channel free for a writer; answers still unsent wait for room
            // beside it.
            const bool held = m_outFront < m_out.size();
            lock.unlock();
            const bool ready = transport.AwaitSocket(true, held);
            lock.lock();
            if (!ready)
                return -1;
            // A writer may have used the channel during the wait, so the loop starts over from
            // SSL_read and relies on nothing worked out before.
            continue;
        }
        if (n < 0)
            return total ? ptrdiff_t(total) : -1;
        if (n == 0) {
            // Closed without a close notification: the data so far, then the end.
            m_peerClosed = true;
            return ptrdiff_t(total);
        }
    }
    return ptrdiff_t(total);
}

// Encrypts a new piece only when m_out is empty, and returns how many of the caller's bytes were
// encrypted. Without wait, a call for 10000 bytes whose first record finds no room returns 8192;
// the unsent rest of that record stays in m_out for a later send.
ptrdiff_t SecureChannel::Write(SecureTransport& transport, const void* data, size_t length, bool wait)
{
    SSL* ssl = m_impl->ssl;
    const char* in = static_cast<const char*>(data);
    size_t sent = 0;
    std::unique_lock<std::mutex> lock(m_io);
    while (true) {
        if (!pushOut(transport))
            return sent ? ptrdiff_t(sent) : -1;
        const bool held = m_outFront < m_out.size();
        // With wait, the full count is returned only after the last record has left m_out. A
        // length of 0 ends here too, so SSL_write is never called with nothing to write.
        if (!held && sent == length)
            return ptrdiff_t(sent);
        bool needRead = false;
        if (!held) {
            size_t piece = std::min(length - sent, kRecordStep);
            ERR_clear_error();
            int rc = SSL_write(ssl, in + sent, int(piece));
            if (rc > 0) {
                TraceLine("Encrypted buffer of %ld bytes", long(rc));
                sent += size_t(rc);
                continue;
            }
            if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                if (sent)
                    return ptrdiff_t(sent);
                SetLastError(TV_ERROR_SECURITY_ENCRYPTION);
                return -1;
            }
            // A renegotiation in course: its answer has to arrive before the data can go.
            pushOut(transport);
            ptrdiff_t n = feed(transport, wait && !transport.WaitsApart());
            // SSL_write took nothing, so sent has not moved and the next round repeats the call
            // with the same pointer and length, as SSL_write requires.
            if (n > 0)
                continue;
            // For a writer a closed connection is an error, whereas Read takes it as the end of
            // the stream.
            if (n == 0)
                SetLastError(TV_ERROR_CONNECTION_RESET);
            if (n != SecureTransport::kNothing)
                return sent ? ptrdiff_t(sent) : -1;
            needRead = true;
        }
        if (!wait) {
            if (sent)
                return ptrdiff_t(sent);
            SetLastError(TV_ERROR_OPERATION_WOULD_BLOCK);
            return -1;
        }
        lock.unlock();
        const bool ready = transport.AwaitSocket(needRead, held || m_outFront < m_out.size());
        lock.lock();
        if (!ready)
            return sent ? ptrdiff_t(sent) : -1;
    }
}

// True only when nothing is left to send. False covers both a failed send and bytes that found no
// room.
bool SecureChannel::SendHeld(SecureTransport& transport)
{
    std::lock_guard<std::mutex> lock(m_io);
    return pushOut(transport) && m_outFront == m_out.size();
}

bool SecureChannel::Holds()
{
    std::lock_guard<std::mutex> lock(m_io);
    return m_outFront < m_out.size();
}

// With m_io held (through lock): sends what is made and not yet sent, waiting for room with the
// channel free, so a reader meanwhile has it.
bool SecureChannel::drain(std::unique_lock<std::mutex>& lock, SecureTransport& transport)
{
    // Each round begins with pushOut again because another thread may have sent or added bytes
    // while the lock was free. Bytes added meanwhile are waited for as well.
    while (true) {
        if (!pushOut(transport))
            return false;
        if (m_outFront == m_out.size())
            return true;
        lock.unlock();
        const bool ready = transport.AwaitSocket(false, true);
        lock.lock();
        if (!ready)
            return false;
    }
}

bool SecureChannel::SendQueued(SecureTransport& transport)
{
    std::unique_lock<std::mutex> lock(m_io);
    return drain(lock, transport);
}

// The alert once per session: a shutdown that queued it and the release after it send one.
void SecureChannel::makeCloseNotify()
{
    if (!(SSL_get_shutdown(m_impl->ssl) & SSL_SENT_SHUTDOWN)) {
        ERR_clear_error();
        // One call makes our alert and does not wait for the peer's. The result says nothing of
        // use here, and the error queue is cleared on both sides of it.
        SSL_shutdown(m_impl->ssl);
        ERR_clear_error();
    }
    collect();
}

bool SecureChannel::SendCloseNotify(SecureTransport& transport)
{
    // Without a finished handshake there is no session to close, which counts as success.
    if (!m_established)
        return true;
    std::unique_lock<std::mutex> lock(m_io);
    makeCloseNotify();
    // flush waits inside SendAll with m_io held. A transport that waits apart takes the drain
    // path, which releases the lock so a reader can go on.
    if (!transport.WaitsApart())
        return flush(transport);
    // Behind what a write left unsent.
    return drain(lock, transport);
}

// The variant that never waits: 1 when everything is sent, 0 when some bytes stay in m_out for
// SendHeld or SendQueued, -1 when the send failed.
int SecureChannel::QueueCloseNotify(SecureTransport& transport)
{
    if (!m_established)
        return 1;
    std::lock_guard<std::mutex> lock(m_io);
    makeCloseNotify();
    if (!pushOut(transport))
        return -1;
    return m_outFront == m_out.size() ? 1 : 0;
}

// Tells whether a Read would have something to report without waiting. Data, the end of the stream
// and a fault all give true; after the handshake, false means that more bytes must arrive first.
// SSL_peek decrypts but leaves the data for Read, and the loop feeds in whatever has already
// arrived.
bool SecureChannel::Settle(SecureTransport& transport)
{
    if (!m_established)
        return false;
    std::lock_guard<std::mutex> lock(m_io);
    while (!m_peerClosed) {
        char probe;
        ERR_clear_error();
        const int rc = SSL_peek(m_impl->ssl, &probe, 1);
        pushOut(transport);
        if (rc > 0)
            return true;
        const int error = SSL_get_error(m_impl->ssl, rc);
        ERR_clear_error();
        if (error != SSL_ERROR_WANT_READ) {
            if (error == SSL_ERROR_ZERO_RETURN)
                m_peerClosed = true;
            return true;  // the end, or a fault the read reports
        }
        const ptrdiff_t n = feed(transport, false);
        if (n == SecureTransport::kNothing)
            return false;
        if (n == 0)
            m_peerClosed = true;  // closed without a close notification, as Read takes it
        if (n <= 0)
            return true;
    }
    return true;
}

// Counts only bytes already decrypted. A record still waiting in the in BIO does not show here;
// HoldsReadable looks at that as well.
size_t SecureChannel::Pending()
{
    if (!m_established)
        return 0;
    std::lock_guard<std::mutex> lock(m_io);
    return size_t(std::max(0, SSL_pending(m_impl->ssl)));
}

// Needs no transport and changes nothing, so it answers from what the channel already holds. True
// promises work for a read but not data: the complete record may be an alert or a key update.
bool SecureChannel::HoldsReadable()
{
    if (!m_established || m_peerClosed)
        return false;
    std::lock_guard<std::mutex> lock(m_io);
    if (SSL_pending(m_impl->ssl) > 0)
        return true;
    // A record header (type, version, 16-bit length) and the whole body behind it.
    char* data = nullptr;
    const long held = BIO_get_mem_data(m_impl->in, &data);
    if (held < 5 || !data)
        return false;
    // The length is big-endian: bytes 0x01 and 0x20 give 288, so 293 bytes must be held with the
    // header. The casts keep a byte of 0x80 or more from turning negative.
    const long body = (long(uint8_t(data[3])) << 8) | long(uint8_t(data[4]));
    return held >= 5 + body;
}

bool SecureChannel::Information(SECURITYINFO& info)
{
    // A handshake stopped at the server's certificate may be asked about too, which is what
    // RememberRefusedCertificate relies on.
    if (!m_established && !m_refused) {
        SetLastError(TV_ERROR_SECURITY_CONTEXT);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_io);
    SSL* ssl = m_impl->ssl;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof(SECURITYINFO);
    switch (SSL_version(ssl)) {
    case SSL3_VERSION: info.dwProtocol = SECURITY_PROTOCOL_SSL3; break;
    case TLS1_VERSION: info.dwProtocol = SECURITY_PROTOCOL_TLS10; break;
    case TLS1_1_VERSION: info.dwProtocol = SECURITY_PROTOCOL_TLS11; break;
    case TLS1_2_VERSION: info.dwProtocol = SECURITY_PROTOCOL_TLS12; break;
    case TLS1_3_VERSION: info.dwProtocol = SECURITY_PROTOCOL_TLS13; break;
    default: info.dwProtocol = SECURITY_PROTOCOL_UNKNOWN; break;
    }
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    if (cipher) {
        int alg = 0;
        // The return value is the strength in effect; alg receives the algorithm's nominal key
        // size, which is not used.
        info.dwCipherStrength = uint32_t(SSL_CIPHER_get_bits(cipher, &alg));
        switch (SSL_CIPHER_get_cipher_nid(cipher)) {
        case NID_aes_128_cbc:
        case NID_aes_256_cbc:
        case NID_aes_128_gcm:
        case NID_aes_256_gcm:
        case NID_aes_128_ccm:
        case NID_aes_256_ccm: info.dwCipher = SECURITY_CIPHER_AES; break;
        case NID_des_ede3_cbc: info.dwCipher = SECURITY_CIPHER_DES3; break;
        case NID_des_cbc: info.dwCipher = SECURITY_CIPHER_DES; break;
        case NID_rc4: info.dwCipher = SECURITY_CIPHER_RC4; break;
        case NID_rc2_cbc: info.dwCipher = SECURITY_CIPHER_RC2; break;
        default: info.dwCipher = SECURITY_CIPHER_UNKNOWN; break;
        }
        // AEAD suites carry no MAC: their hash is the handshake's.
        int digest = SSL_CIPHER_get_digest_nid(cipher);
        const EVP_MD* md = nullptr;
        if (digest == NID_undef)
            md = SSL_CIPHER_get_handshake_digest(cipher);
        else
            md = EVP_get_digestbynid(digest);
        int mdNid = md ? EVP_MD_get_type(md) : NID_undef;
        switch (mdNid) {
        case NID_md5: info.dwHash = SECURITY_HASH_MD5; break;
        case NID_sha1: info.dwHash = SECURITY_HASH_SHA1; break;
        case NID_sha256: info.dwHash = SECURITY_HASH_SHA256; break;
        case NID_sha384: info.dwHash = SECURITY_HASH_SHA384; break;
        case NID_sha512: info.dwHash = SECURITY_HASH_SHA512; break;
        default: info.dwHash = SECURITY_HASH_UNKNOWN; break;
        }
        // The digest size is in bytes, so SHA-256 with its 32 gives 256.
        info.dwHashStrength = md ? uint32_t(EVP_MD_get_size(md) * 8) : 0;
        switch (SSL_CIPHER_get_kx_nid(cipher)) {
        case NID_kx_rsa: info.dwKeyExchange = SECURITY_KEYEX_RSA; break;
        case NID_kx_dhe: info.dwKeyExchange = SECURITY_KEYEX_DH; break;
        case NID_kx_ecdhe: info.dwKeyExchange = SECURITY_KEYEX_ECDH; break;
        case NID_kx_any: {
            // TLS 1.3: ephemeral Diffie-Hellman over the negotiated group.
            int group = SSL_get_negotiated_group(ssl);
            bool finite = group == NID_ffdhe2048 || group == NID_ffdhe3072 || group == NID_ffdhe4096 ||
                          group == NID_ffdhe6144 || group == NID_ffdhe8192;
            info.dwKeyExchange = finite ? SECURITY_KEYEX_DH : SECURITY_KEYEX_ECDH;
            break;
        }
        default: info.dwKeyExchange = SECURITY_KEYEX_UNKNOWN; break;
        }
    }
    info.dwCertStatus = uint32_t(m_certStatus);
    // Cleared first, so that without a peer certificate the record points at empty strings and
    // neither at old text nor at null.
    m_issuer.clear();
    m_subject.clear();
    m_fingerprint.clear();
    X509* peer = SSL_get0_peer_certificate(ssl);
    // After a refusal the session may have no peer certificate, so the reference kept by
    // keepCheckedPeer is used.
    if (!peer)
        peer = m_impl->checkedPeer;
    if (peer) {
        toSystemTime(X509_get0_notBefore(peer), info.stCertIssued);
        toSystemTime(X509_get0_notAfter(peer), info.stCertExpires);
        m_issuer = nameText(X509_get_issuer_name(peer));
        m_subject = nameText(X509_get_subject_name(peer));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // The 20 bytes of a SHA-1 digest become 40 digits without separators, high half first:
        // 0xA7 gives "A7".
        if (X509_digest(peer, EVP_sha1(), digest, &n) == 1) {
            static const char kHex[] = "0123456789ABCDEF";
            for (unsigned i = 0; i < n; ++i) {
                m_fingerprint += kHex[digest[i] >> 4];
                m_fingerprint += kHex[digest[i] & 15];
            }
        }
    }
    // These pointers lead into the channel's own strings. They hold until the next call of this
    // method or the channel's end, so a caller who needs them longer must copy the text.
    info.lpszCertIssuer = m_issuer.c_str();
    info.lpszCertSubject = m_subject.c_str();
    info.lpszFingerprint = m_fingerprint.c_str();
    return true;
}

}  // namespace tv
