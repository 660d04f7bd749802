#pragma once
// The names of 16 I/O points of one controller at a time: inputs on pages 0 to 31, outputs on
// pages 32 to 63; Save stores the rows whose text changed.
#include <QDialog>

#include <array>

class AccessStore;
class QComboBox;
class QLabel;
class QLineEdit;

class DlgEditIOName : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1772;
    DlgEditIOName(AccessStore& store, QWidget* parent = nullptr);

    QComboBox* areaCombo() const { return m_area; }
    QComboBox* pageCombo() const { return m_page; }
    QLineEdit* nodeEdit() const { return m_node; }
    QLabel* label(int k) const { return m_labels[size_t(k)]; }
    QLineEdit* nameEdit(int k) const { return m_names[size_t(k)]; }

    void ShowNames();
    void OnSave();

private:
    bool nodeValue(int& node) const;

    AccessStore& m_store;
    QComboBox* m_area;
    QLineEdit* m_node;
    QComboBox* m_page;
    std::array<QLabel*, 16> m_labels{};
    std::array<QLineEdit*, 16> m_names{};
    std::array<QString, 16> m_loaded;
    std::array<bool, 16> m_isLoaded{};
};
