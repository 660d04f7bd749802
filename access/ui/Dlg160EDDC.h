#pragma once
// "160E  Controller Direct Control": the four inputs and four outputs of one 160E controller,
// read and switched, with the names of the controller and its points kept in a small file
// per controller. Modal.
#include "access/PointNameFile.h"

#include <QDialog>

#include <array>

class CClientApp;
class QComboBox;
class QLineEdit;
class QRadioButton;

class Dlg160EDDC : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1716;

    Dlg160EDDC(CClientApp& app, QWidget* parent = nullptr);

    // Output 0-3 on or off: non-zero when it was switched, 0 when cancelled.
    int SendOutputCommand(int output, bool on);
    void ReadIoStatus();
    void SavePointNames(int node);
    void LoadPointNames(int node);
    void OnSelectArea(int index);
    void OnSelectNode(int index);
    // The radio buttons of the outputs as commands (1917 output 1 on ... 1924 output 4 off).
    void OnOutputButton(int id);

    int area() const { return m_area; }
    int node() const { return m_node; }

private:
    QString path(int area, int node) const;
    void fillFields();

    CClientApp& m_app;
    int m_area = 0, m_node = 1;
    uint8_t m_inputs = 0, m_outputs = 0;
    pointnames::Table m_names;
    pointnames::Table m_shown;  // what each field was given from the file: a field left so is not saved
    std::array<QLineEdit*, pointnames::kNames> m_fields{};  // nullptr for names without a field
    std::array<QRadioButton*, 16> m_radios{};               // 1909 .. 1924
    QComboBox* m_areas = nullptr;
    QComboBox* m_nodes = nullptr;
};
