/*
 * Keeps typed settings in memory as a map of sections, each a map of values, and writes the whole
 * map back to one text file after a change. The constructor loads and parses that file; later
 * reads come from memory alone. Reads of values take the lock shared and changes take it
 * exclusively, then both use Impl's helpers, which do not lock. A setter finds or creates its
 * entry through slot() and ends in saveLocked(), which only notes the change while a Batch is
 * open. The free functions at the end go to the process-wide store that instance() creates on
 * first use.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <variant>
#include <vector>

namespace platform {

// The stored form, named outside the anonymous namespace below: Registry::Impl holds it, and a
// member of a class with linkage must not have a type without it.
namespace registry_detail {

// Keys compare without regard to case (as the registry does) but keep the case first written.
struct CaseLess {
    // Gives both maps their order and their idea of equality: "Volume" and "VOLUME" are neither
    // less than the other, so they share one entry.
    bool operator()(const QString& a, const QString& b) const
    {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
};

// One stored value. The type says which of text, number and bytes counts; a setter that changes
// the type leaves the other fields as they were, so check the type before reading one.
struct Value {
    Registry::Type type = Registry::Type::String;
    QString name;
    QString text;
    // An Int32 is held here as its unsigned value, 0 to 4294967295, never sign-extended; an Int64
    // uses the full signed range.
    int64_t number = 0;
    QByteArray bytes;
};

struct Section {
    QString name;
    std::map<QString, Value, CaseLess> values;
};

}  // namespace registry_detail

namespace {

using namespace registry_detail;

// File format, one value per line, UTF-8:
//   [Section]
//   name=s:text   |  name=d:123  |  name=q:-5  |  name=b:00ff10
// Backslash, CR, LF, '=', '[' and ']' in names and texts are escaped as \\ \r \n \= \[ \].
QString escape(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        // Works on UTF-16 units, and each escaped character is a single unit, so surrogate pairs
        // pass through the default case unchanged. Escaping '=' lets findSeparator() tell a name
        // from its value, and escaping '[' keeps a value line from being taken for a section
        // header.
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '=': out += QLatin1String("\\="); break;
        case '[': out += QLatin1String("\\["); break;
        case ']': out += QLatin1String("\\]"); break;
        case 0: out += QLatin1String("\\0"); break;
        default: out += c;
        }
    }
    return out;
}

// Undoes escape(). Returns false for a backslash at the very end or before a character that
// escape() never puts there; out then holds only the part decoded so far.
bool unescape(const QString& s, QString& out)
{
    out.clear();
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return false;
        switch (s[i].unicode()) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '=': out += '='; break;
        case '[': out += '['; break;
        case ']': out += ']'; break;
        case '0': out += QChar(0); break;
        default: return false;
        }
    }
    return true;
}

// Index of the first '=' not escaped, or -1.
qsizetype findSeparator(const QString& line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Steps over the escaped character, so in a\=b=s:x the '=' at index 2 is passed by and 4
        // is returned.
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return -1;
}

// The process-wide state sits in function-local statics, built at first use, so instance() also
// works while other static objects are still being constructed. Hold instanceMutex() when touching
// the slot or the override.
std::unique_ptr<Registry>& instanceSlot()
{
    static std::unique_ptr<Registry> slot;
    return slot;
}
std::mutex& instanceMutex()
{
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& instanceOverride()
{
    static std::optional<std::filesystem::path> p;
    return p;
}

}  // namespace

struct Registry::Impl {
    std::filesystem::path path;
    // Not recursive: a method that holds it must not call another public method that locks. The
    // helpers below rely on the caller's lock for that reason.
    mutable std::shared_mutex mutex;
    std::map<QString, Section, CaseLess> sections;
    QString loadError;
    QString saveError;
    int batchDepth = 0;
    bool dirty = false;

    // Fills sections from the file's bytes and stops at the first bad line, naming it in error.
    // The sections read up to there stay in the map, so the caller has to clear them on failure.
    // Comment lines are skipped and not kept, so the next save drops them.
    bool parse(const QByteArray& data, QString& error)
    {
        sections.clear();
        const QString text = QString::fromUtf8(data);
        // Decoding puts replacement characters where bytes are not valid UTF-8, so such data no
        // longer encodes back to the same bytes. Without this test the altered text would be
        // accepted and later saved.
        if (text.toUtf8() != data) {
            error = QStringLiteral("not valid UTF-8");
            return false;
        }
        Section* current = nullptr;
        int lineNo = 0;
        for (const QString& raw : text.split('\n')) {
            ++lineNo;
            QString line = raw;
            // Accepts files with CRLF line ends. A CR that belongs to a value is stored escaped,
            // so none is lost here.
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
                continue;
            if (line.startsWith('[')) {
                if (!line.endsWith(']')) {
                    error = QStringLiteral("line %1: bad section header").arg(lineNo);
                    return false;
                }
                QString name;
                if (!unescape(line.mid(1, line.size() - 2), name)) {
                    error = QStringLiteral("line %1: bad escape").arg(lineNo);
                    return false;
                }
                // A section that appears twice is merged into one entry, under the spelling met
                // first.
                Section& s = sections[name];
                if (s.name.isEmpty())
                    s.name = name;
                current = &s;
                continue;
            }
            qsizetype eq = findSeparator(line);
            // A value needs an open section, a separator, a one-letter tag and a colon. The
            // shortest is an empty text: in "a=s:" eq is 1 and the size is 4, which is just eq +
            // 3.
            if (!current || eq < 0 || line.size() < eq + 3 || line[eq + 2] != ':') {
                error = QStringLiteral("line %1: not a value").arg(lineNo);
                return false;
            }
            Value v;
            if (!unescape(line.left(eq), v.name)) {
                error = QStringLiteral("line %1: bad escape").arg(lineNo);
                return false;
            }
            const QChar tag = line[eq + 1];
            const QString payload = line.mid(eq + 3);
            bool ok = true;
            if (tag == 's') {
                v.type = Type::String;
                ok = unescape(payload, v.text);
            } else if (tag == 'd') {
                v.type = Type::Int32;
                v.number = payload.toUInt(&ok);
            } else if (tag == 'q') {
                v.type = Type::Int64;
                v.number = payload.toLongLong(&ok);
            } else if (tag == 'b') {
                v.type = Type::Binary;
                v.bytes = QByteArray::fromHex(payload.toLatin1());
                // fromHex() skips characters that are not hex digits, so the bytes are turned back
                // into hex and compared. "0g" comes back as "00" and is refused, while upper-case
                // digits pass because the payload is lowered first.
                ok = payload.size() % 2 == 0 && v.bytes.toHex() == payload.toLatin1().toLower();
            } else {
                ok = false;
            }
            if (!ok) {
                error = QStringLiteral("line %1: bad value").arg(lineNo);
                return false;
            }
            // When a name is repeated within a section, the later line wins.
            current->values[v.name] = v;
        }
        return true;
    }

    // Writes the sections and values in the maps' order, not in the order of the file that was
    // read. What it writes must stay readable by parse(), so a new type needs a tag in both.
    QByteArray serialise() const
    {
        QString out;
        for (const auto& [key, s] : sections) {
            out += '[' + escape(s.name) + "]\n";
            for (const auto& [vk, v] : s.values) {
                out += escape(v.name) + '=';
                switch (v.type) {
                case Type::String: out += "s:" + escape(v.text); break;
                case Type::Int32: out += "d:" + QString::number(uint32_t(v.number)); break;
                case Type::Int64: out += "q:" + QString::number(v.number); break;
                case Type::Binary: out += "b:" + QString::fromLatin1(v.bytes.toHex()); break;
                }
                out += '\n';
            }
            out += '\n';
        }
        return out.toUtf8();
    }

    // Caller holds the lock exclusively.
    bool saveLocked()
    {
        // Inside a batch nothing is written and true is returned, so a setter's result says
        // nothing yet about the disk.
        if (batchDepth > 0) {
            dirty = true;
            return true;
        }
        dirty = false;
        std::error_code ec;
        // A failure here is not reported by itself; the outcome of replaceFile() decides the
        // result.
        std::filesystem::create_directories(path.parent_path(), ec);
        const QByteArray data = serialise();
        int err = 0;
        if (!replaceFile(
                path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())),
                &err, FileAccess::Private)) {
            // The values stay in memory, and as each save writes the whole store, the next change
            // that saves writes them as well.
            saveError =
                QStringLiteral("cannot replace %1: %2").arg(QString::fromStdString(path.string()), strerror(err));
            return false;
        }
        saveError.clear();
        return true;
    }

    // The pointer leads into the map and is good only while the caller holds the lock, so getters
    // copy the value out before they return.
    const Value* find(const QString& section, const QString& name) const
    {
        auto s = sections.find(section);
        if (s == sections.end())
            return nullptr;
        auto v = s->second.values.find(name);
        return v == s->second.values.end() ? nullptr : &v->second;
    }

    // Finds or creates the entry for a setter. An empty stored name marks a fresh entry, so an
    // existing one keeps its first spelling. The caller must set the type and the matching field,
    // and hold the lock exclusively.
    Value& slot(const QString& section, const QString& name)
    {
        Section& s = sections[section];
        if (s.name.isEmpty())
            s.name = section;
        Value& v = s.values[name];
        if (v.name.isEmpty())
            v.name = name;
        return v;
    }
};

Registry::Registry(std::filesystem::path path) : d(std::make_unique<Impl>())
{
    d->path = std::move(path);
    std::ifstream f(d->path, std::ios::binary);
    if (!f)
        return;  // no store yet: every value is missing
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string raw = ss.str();
    QString error;
    if (!d->parse(QByteArray::fromStdString(raw), error)) {
        // Drops what parse() took in before the bad line, so that the settings do not start as a
        // mixture of file and defaults.
        d->sections.clear();
        const std::string aside = keepAside(d->path, "corrupt", KeepAside::Move).string();
        d->loadError = QStringLiteral(
                           "The settings file %1 could not be read (%2); it was kept as %3 and the "
                           "settings start from their defaults.")
                           .arg(QString::fromStdString(d->path.string()), error, QString::fromStdString(aside));
        logLine("registry", d->loadError);
    }
}

// Defined here because unique_ptr can destroy Impl only where that type is complete. Nothing is
// saved at this point, since changes are written as they are made or when a batch ends.
Registry::~Registry() = default;

std::filesystem::path Registry::defaultPath()
{
    // A variable set to an empty string counts as unset. This first one names the file itself,
    // whereas the next two only give the folder under which the fixed path is appended.
    if (const char* p = std::getenv("DORIEL_REGISTRY"); p && *p)
        return p;
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::filesystem::path(h) / ".config";
    else
        base = "/tmp";
    return base / "KORVANE" / "DorielClient" / "registry.ini";
}

Registry& Registry::instance()
{
    // Held while the store is built and its file read, so threads that make the first call
    // together get the same object. Later access to the values is guarded by the store's own lock.
    std::lock_guard lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<Registry>(instanceOverride() ? *instanceOverride() : defaultPath());
    return *slot;
}

void Registry::setInstancePath(const std::optional<std::filesystem::path>& path)
{
    std::lock_guard lock(instanceMutex());
    instanceOverride() = path;
    // The new store is opened by the next instance() call, not here. References obtained from
    // instance() earlier end with the old store and must not be used afterwards.
    instanceSlot().reset();
}

// Needs no lock, as the path is set in the constructor and not changed after that.
const std::filesystem::path& Registry::path() const { return d->path; }

QString Registry::loadError() const
{
    std::shared_lock lock(d->mutex);
    return d->loadError;
}

QString Registry::lastSaveError() const
{
    std::shared_lock lock(d->mutex);
    return d->saveError;
}

bool Registry::contains(const QString& section, const QString& name) const
{
    std::shared_lock lock(d->mutex);
    return d->find(section, name) != nullptr;
}

std::optional<Registry::Type> Registry::typeOf(const QString& section, const QString& name) const
{
    std::shared_lock lock(d->mutex);
    if (const Value* v = d->find(section, name))
        return v->type;
    return std::nullopt;
}

// Integers are given as decimal text, an Int32 as unsigned; binary counts as missing.
std::optional<QString> Registry::getString(const QString& section, const QString& name) const
{
    std::shared_lock lock(d->mutex);
    const Value* v = d->find(section, name);
    if (!v)
        return std::nullopt;
    switch (v->type) {
    case Type::String: return v->text;
    case Type::Int32: return QString::number(uint32_t(v->number));
    case Type::Int64: return QString::number(v->number);
    case Type::Binary: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint32_t> Registry::getInt(const QString& section, const QString& name) const
{
    std::shared_lock lock(d->mutex);
    const Value* v = d->find(section, name);
    if (!v)
        return std::nullopt;
    switch (v->type) {
    case Type::Int32:
    // Keeps the low 32 bits, so a stored Int64 of -5 gives 4294967291, which GetProfileInt() turns
    // back into -5.
    case Type::Int64: return uint32_t(v->number);
    case Type::String: {
        // As the profile functions do: leading decimal digits (with sign) of the text, 0 if none.
        bool ok = false;
        const QString t = v->text.trimmed();
        qsizetype n = 0;
        if (n < t.size() && (t[n] == '-' || t[n] == '+'))
            ++n;
        while (n < t.size() && t[n].isDigit())
            ++n;
        // "12px" gives 12, and "abc" leaves an empty string that fails to convert and so gives 0.
        // Digits too many for 64 bits also give 0.
        int64_t val = t.left(n).toLongLong(&ok);
        return ok ? uint32_t(val) : 0u;
    }
    case Type::Binary:
        // Four bytes are read as a little-endian number, so 01 00 00 00 gives 1; any other length
        // counts as missing.
        if (v->bytes.size() == 4)
            return uint32_t(uint8_t(v->bytes[0])) | uint32_t(uint8_t(v->bytes[1])) << 8 |
                   uint32_t(uint8_t(v->bytes[2])) << 16 | uint32_t(uint8_t(v->bytes[3])) << 24;
        return std::nullopt;
    }
    return std::nullopt;
}

// Stricter than getInt(): text is not parsed and counts as missing, as does binary. An Int32 comes
// back as 0 to 4294967295, never negative.
std::optional<int64_t> Registry::getInt64(const QString& section, const QString& name) const
{
    std::shared_lock lock(d->mutex);
    const Value* v = d->find(section, name);
    if (!v || v->type == Type::Binary || v->type == Type::String)
        return std::nullopt;
    return v->type == Type::Int32 ? int64_t(uint32_t(v->number)) : v->number;
}

std::optional<QByteArray> Registry::getBinary(const QString& section, const QString& name) const
{
    std::shared_lock lock(d->mutex);
    const Value* v = d->find(section, name);
    if (!v || v->type != Type::Binary)
        return std::nullopt;
    return v->bytes;
}

bool Registry::setString(const QString& section, const QString& name, const QString& value)
{
    std::unique_lock lock(d->mutex);
    Value& v = d->slot(section, name);
    v.type = Type::String;
    v.text = value;
    return d->saveLocked();
}

bool Registry::setInt(const QString& section, const QString& name, uint32_t value)
{
    std::unique_lock lock(d->mutex);
    Value& v = d->slot(section, name);
    v.type = Type::Int32;
    v.number = value;
    return d->saveLocked();
}

bool Registry::setInt64(const QString& section, const QString& name, int64_t value)
{
    std::unique_lock lock(d->mutex);
    Value& v = d->slot(section, name);
    v.type = Type::Int64;
    v.number = value;
    return d->saveLocked();
}

bool Registry::setBinary(const QString& section, const QString& name, const QByteArray& value)
{
    std::unique_lock lock(d->mutex);
    Value& v = d->slot(section, name);
    v.type = Type::Binary;
    v.bytes = value;
    return d->saveLocked();
}

bool Registry::remove(const QString& section, const QString& name)
{
    std::unique_lock lock(d->mutex);
    auto s = d->sections.find(section);
    // Removing what is not there succeeds without a save. A section that loses its last value
    // stays, and is written as a bare header.
    if (s == d->sections.end() || !s->second.values.erase(name))
        return true;
    return d->saveLocked();
}

bool Registry::removeSection(const QString& section)
{
    std::unique_lock lock(d->mutex);
    if (!d->sections.erase(section))
        return true;
    return d->saveLocked();
}

bool Registry::save()
{
    std::unique_lock lock(d->mutex);
    int depth = d->batchDepth;
    // Setting the depth to 0 makes saveLocked() write even inside a batch. The depth is restored
    // afterwards so that the destructors of open batches still count down to 0.
    d->batchDepth = 0;
    bool ok = d->saveLocked();
    d->batchDepth = depth;
    return ok;
}

Registry::Batch::Batch(Registry& r) : m_r(r)
{
    std::unique_lock lock(m_r.d->mutex);
    ++m_r.d->batchDepth;
}

// Only the outermost batch saves, and only if something changed. A destructor can't return the
// result, so a failure shows in lastSaveError() alone. The Registry must outlive the batch.
Registry::Batch::~Batch()
{
    std::unique_lock lock(m_r.d->mutex);
    if (--m_r.d->batchDepth == 0 && m_r.d->dirty)
        m_r.d->saveLocked();
}

int GetProfileInt(const QString& section, const QString& entry, int defaultValue)
{
    auto v = Registry::instance().getInt(section, entry);
    return v ? int(*v) : defaultValue;
}

QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    auto v = Registry::instance().getString(section, entry);
    return v ? *v : defaultValue;
}

bool WriteProfileInt(const QString& section, const QString& entry, int value)
{
    // A negative number is stored as its unsigned 32-bit pattern: -1 is written as d:4294967295,
    // and GetProfileInt() converts it back to -1.
    return Registry::instance().setInt(section, entry, uint32_t(value));
}

bool WriteProfileString(const QString& section, const QString& entry, const QString& value)
{
    return Registry::instance().setString(section, entry, value);
}

std::optional<QByteArray> GetProfileBinary(const QString& section, const QString& entry)
{
    return Registry::instance().getBinary(section, entry);
}

bool WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& value)
{
    return Registry::instance().setBinary(section, entry, value);
}

}  // namespace platform
