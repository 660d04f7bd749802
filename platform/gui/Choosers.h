#pragma once
// File, folder, colour and font choosers as a service: the real one shows Qt dialogs, tests
// install a scripted one that answers from a queue and records what was asked.
#include <QColor>
#include <QFont>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class QFileDialog;
class QWidget;

namespace platform {

// Qt's own file chooser sizes its Size column for "128.88 GB" without the cell's margins, so a
// size in KiB or bytes shows cut: the column is made as wide as its widest size text.
void fitFileChooserColumns(QFileDialog& chooser);

class ChooserService {
public:
    // A saved file's path and the filter entry the person chose ("Excel File(xlsx) (*.xlsx)").
    struct SaveChoice {
        QString path;
        QString filter;
    };

    virtual ~ChooserService() = default;
    // Each returns nullopt when the person cancels.
    virtual std::optional<QString> openFile(QWidget* parent, const QString& caption, const QString& startPath,
                                            const QString& filter);
    virtual std::optional<QString> saveFile(QWidget* parent, const QString& caption, const QString& startPath,
                                            const QString& filter);
    virtual std::optional<SaveChoice> saveFileChoice(QWidget* parent, const QString& caption, const QString& startPath,
                                                     const QString& filter);
    // A save chooser that puts the name chosen to refuse first: when refuse(path) is true (it has
    // told the person why) the chooser closes with nothing chosen, before any question of
    // replacing a file that already exists. A name chosen without an extension gets the first
    // filter entry's before either.
    using Refusal = std::function<bool(const QString& path)>;
    virtual std::optional<QString> saveFileUnlessRefused(QWidget* parent, const QString& caption,
                                                         const QString& startPath, const QString& filter,
                                                         const Refusal& refuse);
    virtual std::optional<QString> folder(QWidget* parent, const QString& caption, const QString& startFolder);
    virtual std::optional<QColor> color(QWidget* parent, const QColor& initial);
    virtual std::optional<QFont> font(QWidget* parent, const QFont& initial);

    // A save chooser with a default extension: a name chosen without one gets the extension of
    // the filter entry chosen (the first "*.ext" of it), as the system's save dialog adds it.
    std::optional<QString> saveFileWithSuffix(QWidget* parent, const QString& caption, const QString& startPath,
                                              const QString& filter);
    // The extension a filter entry names, without its dot; empty when it names none.
    static QString filterSuffix(const QString& entry);

    static ChooserService& current();
    static void install(ChooserService* service);  // not owned; nullptr restores the real one
};

class ScriptedChooserService : public ChooserService {
public:
    enum class Kind { OpenFile, SaveFile, Folder, Color, Font };
    // monostate: cancel. A save chooser answered with a QString chose its first filter entry.
    using Answer = std::variant<std::monostate, QString, QColor, QFont, SaveChoice>;
    struct Request {
        Kind kind;
        QString caption;
        QString start;   // start path or folder; the initial colour or font as text
        QString filter;  // of a file chooser
    };
    ScriptedChooserService();            // installs itself
    ~ScriptedChooserService() override;  // restores the previous service
    void answer(Answer a);
    void cancel() { answer(std::monostate{}); }
    std::vector<Request> requests() const;

    std::optional<QString> openFile(QWidget*, const QString& caption, const QString& startPath,
                                    const QString& filter) override;
    std::optional<QString> saveFile(QWidget*, const QString& caption, const QString& startPath,
                                    const QString& filter) override;
    std::optional<SaveChoice> saveFileChoice(QWidget*, const QString& caption, const QString& startPath,
                                             const QString& filter) override;
    // The answer is put to refuse as the real chooser puts it (there is no replace question here).
    std::optional<QString> saveFileUnlessRefused(QWidget*, const QString& caption, const QString& startPath,
                                                 const QString& filter, const Refusal& refuse) override;
    std::optional<QString> folder(QWidget*, const QString& caption, const QString& startFolder) override;
    std::optional<QColor> color(QWidget*, const QColor& initial) override;
    std::optional<QFont> font(QWidget*, const QFont& initial) override;

private:
    Answer next(Kind kind, const QString& caption, const QString& start, const QString& filter = {});
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<Request> m_requests;
    ChooserService* m_previous;
};

}  // namespace platform
