/*
 * Holds one plan in memory: decodes a plan file into symbols and a background name, loads that
 * picture, and encodes both back on saving. Opening, starting anew and clearing go through
 * DeleteContents, so symbols of two plans never mix. File names pass through resolve before they
 * reach the store layer. Failures are sorted by errno into refused files, which are told at once,
 * and others, which are left to the caller.
 */
#include "monitor/plan/ui/CClientDoc.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/StorePicture.h"

#include <QFileInfo>

#include <cerrno>

using namespace plan;

CClientDoc::CClientDoc(const QString& dataFolder) : m_dataFolder(DataFolder::fromStored(dataFolder)) {}

CClientDoc::~CClientDoc() { DeleteContents(); }

QString CClientDoc::resolve(const QString& name) const
{
    // An empty name stays empty instead of becoming the data folder itself. A bare
    // "Dorielclient.jpg" gets the folder in front; an absolute path is not joined to it.
    const QString n = DataFolder::normalizeStoredPath(name);
    if (n.isEmpty() || QFileInfo(n).isAbsolute())
        return n;
    return DataFolder::join(m_dataFolder, n);
}

bool CClientDoc::OnNewDocument()
{
    DeleteContents();
    background = QStringLiteral("Dorielclient.jpg");
    picture = QImage();
    m_path.clear();
    modified = false;
    return true;
}

void CClientDoc::DeleteContents()
{
    // dragged points into m_symbols without owning, so it is cleared before the symbols are
    // destroyed.
    dragged = nullptr;
    for (auto& s : m_symbols)
        s->FreePictures();
    m_symbols.clear();
}

bool CClientDoc::OnOpenDocument(const QString& path)
{
    DeleteContents();
    m_openFailure = OpenFailure::None;
    m_path = resolve(path);
    const std::optional<QByteArray> bytes = platform::storefile::readAll(m_path, plan::kMaxFileSize);
    // errno is copied at once, since any later call may overwrite it.
    const int err = errno;
    if (!bytes && platform::storefile::refused(err)) {
        tellRefused(m_path, err);
        m_openFailure = OpenFailure::Refused;
        return false;
    }
    const QByteArray held = bytes.value_or(QByteArray());
    const auto plan = decode(std::span(reinterpret_cast<const uint8_t*>(held.constData()), size_t(held.size())));
    if (!plan) {
        m_openFailure = OpenFailure::File;
        return false;
    }
    background = QString::fromStdU16String(plan->background);
    for (const SymbolRecord& r : plan->symbols)
        m_symbols.push_back(std::make_unique<CPopIORec>(r));
    modified = false;
    // If only the picture fails, the open returns false but the decoded symbols and background
    // name stay in the document.
    if (LoadBackground()) {
        // A picture that loads resets the skip answer, so the next missing one is asked about
        // again.
        settings::kSkipJpgFile.set(0);
        return true;
    }
    m_openFailure = m_pictureRefused ? OpenFailure::Refused : OpenFailure::Picture;
    if (!m_pictureRefused && askMissingPicture && settings::kSkipJpgFile.get() == 0 &&
        platform::AfxMessageBox(QString::asprintf("Cann't open File: %s !, Skip this Next Time ?",
                                                  resolve(background).toLocal8Bit().constData()),
                                platform::MB_YESNO) == platform::IDYES)
        settings::kSkipJpgFile.set(1);
    return false;
}

bool CClientDoc::LoadBackground()
{
    // Cleared first, so every failure below leaves a null image rather than the previous plan's
    // picture.
    picture = QImage();
    m_pictureRefused = false;
    if (background.isEmpty())
        return false;
    const QString file = resolve(background);
    QImage img = platform::storefile::readPicture(file);
    if (img.isNull()) {
        const int err = errno;
        m_pictureRefused = platform::storefile::refused(err);
        if (m_pictureRefused)
            tellRefused(file, err);
        return false;
    }
    picture = img;
    return true;
}

void CClientDoc::tellRefused(const QString& path, int error) const
{
    if (askMissingPicture)
        platform::storefile::tellNotOpened(path, error);
    else
        platform::logLine("plans",
                          QStringLiteral("did not open %1 (%2)").arg(path, platform::storefile::reasonText(error)));
}

PlanContent CClientDoc::content() const
{
    PlanContent p;
    p.background = background.toStdU16String();
    for (const auto& s : m_symbols)
        p.symbols.push_back(s->rec);
    return p;
}

bool CClientDoc::OnSaveDocument(const QString& path)
{
    const std::vector<uint8_t> bytes = encode(content());
    const QString target = resolve(path);
    if (!platform::storefile::replace(target,
                                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))))
        return false;
    // Path and modified change only after the replace succeeded; a failed Save As keeps the old
    // path.
    m_path = target;
    modified = false;
    return true;
}

CPopIORec* CClientDoc::AddSymbol()
{
    if (m_symbols.size() >= kMaxSymbols)
        return nullptr;
    // The list holds pointers, so the returned symbol keeps its address while the list grows,
    // until it is removed or the contents are deleted.
    m_symbols.push_back(std::make_unique<CPopIORec>());
    modified = true;
    return m_symbols.back().get();
}

void CClientDoc::RemoveSymbol(CPopIORec* s)
{
    for (auto it = m_symbols.begin(); it != m_symbols.end(); ++it)
        if (it->get() == s) {
            if (dragged == s)
                dragged = nullptr;
            // This destroys the symbol, so s dangles afterwards. A pointer not in the list changes
            // nothing, not even modified.
            m_symbols.erase(it);
            modified = true;
            return;
        }
}

void CClientDoc::OnClearAllIOs()
{
    DeleteContents();
    modified = true;
}
