#pragma once
// A table of user-visible texts keyed by (kind, id, sub), parsed from the resource text format
// that both the built-in resources and the language libraries are written in:
//
//   # comment
//   STRING  10252        Text, with \n \t \\ escapes
//   DIALOG  1765         Dialog caption            (sub 0)
//   CONTROL 1765 1857    Control text              (kind DIALOG, sub = control id)
//   MENU    128  32771   &File                     (sub = command id)
//
// Ids are decimal or 0x-prefixed hexadecimal. Texts are UTF-8 in the files, UTF-16 in the table.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace res {

enum Kind : uint32_t { KindString = 1, KindDialog = 2, KindMenu = 3 };

class ResourceTable {
public:
    // Parses text; a malformed line is skipped and counted.
    void parse(std::string_view text);
    const char16_t* find(uint32_t kind, uint32_t id, uint32_t sub) const;  // nullptr when absent
    size_t size() const { return m_map.size(); }
    int badLines() const { return m_badLines; }

private:
    static uint64_t key(uint32_t kind, uint32_t id, uint32_t sub)
    {
        return (uint64_t(kind) << 56) ^ (uint64_t(id) << 24) ^ sub;
    }
    std::unordered_map<uint64_t, std::u16string> m_map;
    int m_badLines = 0;
};

}  // namespace res
