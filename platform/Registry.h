#pragma once
// The per-user settings store in place of HKCU\Software\KORVANE\DorielClient: typed values
// (string, 32-bit integer, 64-bit integer, binary) in sections, names compared without regard
// to case, a missing value distinct from an empty one. Every change is saved at once to a
// temporary file renamed into place, so a crash never leaves a half-written store; a file
// that cannot be read is kept aside and reported, never silently emptied.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace platform {

class Registry {
public:
    enum class Type { String, Int32, Int64, Binary };

    // Opens (or starts) the store at path. A file that does not parse is renamed to
    // "<path>.corrupt-<time>" and loadError() says so.
    explicit Registry(std::filesystem::path path);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The process-wide store: $DORIEL_REGISTRY, else
    // $XDG_CONFIG_HOME/KORVANE/DorielClient/registry.ini (~/.config when unset).
    static Registry& instance();
    // Replaces the process-wide store (tests); nullptr returns to the default path.
    static void setInstancePath(const std::optional<std::filesystem::path>& path);
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const;
    QString loadError() const;  // empty when the file loaded (or did not exist)

    bool contains(const QString& section, const QString& name) const;
    std::optional<Type> typeOf(const QString& section, const QString& name) const;
    std::optional<QString> getString(const QString& section, const QString& name) const;
    std::optional<uint32_t> getInt(const QString& section, const QString& name) const;
    std::optional<int64_t> getInt64(const QString& section, const QString& name) const;
    std::optional<QByteArray> getBinary(const QString& section, const QString& name) const;

    // Each returns false when the store could not be saved (the value stays in memory).
    bool setString(const QString& section, const QString& name, const QString& value);
    bool setInt(const QString& section, const QString& name, uint32_t value);
    bool setInt64(const QString& section, const QString& name, int64_t value);
    bool setBinary(const QString& section, const QString& name, const QByteArray& value);
    bool remove(const QString& section, const QString& name);
    bool removeSection(const QString& section);

    // Defers saving while alive: many values written by one dialog make one save.
    class Batch {
    public:
        explicit Batch(Registry& r);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        Registry& m_r;
    };

    bool save();  // saves now; false with lastSaveError() on failure
    QString lastSaveError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The framework's profile functions, over Registry::instance().
// An integer read of a value stored as text parses it (as the registry profile functions do).
int GetProfileInt(const QString& section, const QString& entry, int defaultValue);
QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue = {});
bool WriteProfileInt(const QString& section, const QString& entry, int value);
bool WriteProfileString(const QString& section, const QString& entry, const QString& value);
std::optional<QByteArray> GetProfileBinary(const QString& section, const QString& entry);
bool WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& value);

}  // namespace platform
