#pragma once
// A floor plan in memory: the background picture and the symbols, read from and written to
// its "*.pic" file. Relative names resolve against the data folder (never through the
// process's current directory, which every thread shares).
#include "monitor/plan/ui/CPopIORec.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class CClientDoc {
public:
    explicit CClientDoc(const QString& dataFolder);
    ~CClientDoc();

    // A new plan: background "Dorielclient.jpg" (not loaded), no symbols.
    bool OnNewDocument();
    // Reads the plan (records, else the archive form) and loads its picture; a picture that
    // does not load fails the open (after the question, unless it was answered "skip" or
    // askMissingPicture is off). openFailure() says why an open failed.
    bool OnOpenDocument(const QString& path);
    // Refused: the plan or its picture is a link, no regular file or past its bound, and was
    // told so with its name (in a box, or the log where askMissingPicture is off).
    enum class OpenFailure { None, File, Picture, Refused };
    OpenFailure openFailure() const { return m_openFailure; }
    // Off where nobody may be kept waiting (a plan popped up by a live event).
    bool askMissingPicture = true;
    // Writes the record form whole through a temporary file; false leaves the plan modified.
    bool OnSaveDocument(const QString& path);
    void DeleteContents();
    // A new symbol with the defaults at the end; null when the plan holds 65,535.
    CPopIORec* AddSymbol();
    void RemoveSymbol(CPopIORec* s);
    void OnClearAllIOs();
    bool canClearAllIOs() const { return !m_symbols.empty(); }
    // Loads the background picture from its name; false when it does not load (a file the
    // store layer refuses is told).
    bool LoadBackground();

    const std::vector<std::unique_ptr<CPopIORec>>& symbols() const { return m_symbols; }
    std::vector<std::unique_ptr<CPopIORec>>& symbols() { return m_symbols; }
    QString background;  // as stored: a name in the data folder or a path
    QImage picture;      // null when none is loaded
    QString path() const { return m_path; }
    QString dataFolder() const { return m_dataFolder; }
    QString resolve(const QString& name) const;
    bool modified = false;
    CPopIORec* dragged = nullptr;

    plan::PlanContent content() const;

private:
    void tellRefused(const QString& path, int error) const;

    QString m_dataFolder;
    bool m_pictureRefused = false;
    QString m_path;
    OpenFailure m_openFailure = OpenFailure::None;
    std::vector<std::unique_ptr<CPopIORec>> m_symbols;
};
