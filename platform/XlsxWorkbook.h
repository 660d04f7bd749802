#pragma once
// An xlsx workbook of string cells, written through libxlsxwriter: created for a path, sheets
// added by name, strings written at zero-based rows and columns, saved once. The file appears
// only when the save succeeds (it is written beside the path and renamed over it), so a failed
// export leaves an older file whole.
//
// Sheets are kept in memory until the save: a workbook of thousands of sheets needs no file
// descriptor per sheet. A name xlsx forbids is made valid instead of refused (see addSheet),
// so no sheet of a report is lost to its name.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;

namespace platform {

class PendingFile;

class XlsxWorkbook {
public:
    static constexpr uint32_t kMaxRows = 1048576;
    static constexpr uint32_t kMaxColumns = 16384;
    static constexpr int kMaxSheetName = 31;
    static constexpr int kMaxCellText = 32767;

    // Null when the workbook can't be made (errorText of the attempt through lastCreateError).
    static std::unique_ptr<XlsxWorkbook> create(const std::filesystem::path& path);
    static QString lastCreateError();
    ~XlsxWorkbook();

    // Adds a sheet and returns its index, or -1 with errorText(). The name is made valid
    // first: the characters [ ] : * ? / \ and an apostrophe at either end become "_", an empty
    // name "Sheet", a name past 31 characters is cut, and a name already used (ignoring case)
    // gets " (2)", " (3)"... sheetName() gives the name the sheet got.
    int addSheet(const QString& name);
    QString sheetName(int sheet) const;
    int sheetCount() const { return int(m_sheets.size()); }

    // Writes a string cell. A row past the sheet's last is not written but counted
    // (rowsLeftOut); a column past the last is refused; a text past a cell's 32,767
    // characters is cut there.
    bool writeString(int sheet, uint32_t row, uint32_t column, const QString& text);
    // Rows that did not fit, over all sheets.
    uint64_t rowsLeftOut() const { return m_rowsLeftOut; }

    // Writes the workbook and puts it in place of the path. Once only.
    bool save();
    QString errorText() const { return m_error; }

    // The valid form of a sheet name among the names already used (exposed for tests).
    static QString validSheetName(const QString& wanted, const std::vector<QString>& used);

private:
    XlsxWorkbook() = default;

    std::unique_ptr<PendingFile> m_file;  // the library's file, in a folder of this process's own
    lxw_workbook* m_book = nullptr;
    struct Sheet {
        lxw_worksheet* sheet;
        QString name;
        uint32_t lastRowWanted = 0;
        bool overflow = false;
    };
    std::vector<Sheet> m_sheets;
    std::vector<QString> m_names;
    uint64_t m_rowsLeftOut = 0;
    QString m_error;
};

}  // namespace platform
