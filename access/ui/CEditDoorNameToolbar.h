#pragma once
// One door's area, number and name, for adding or renaming a door name.
#include <QDialog>

class QComboBox;
class QLineEdit;

class CEditDoorNameToolbar : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kTemplate = 1731;
    // areaNames: the 16 "%02d:%s" entries; multiArea shows the area; rename fixes area and door.
    CEditDoorNameToolbar(const QStringList& areaNames, bool multiArea, bool rename, int area, int door,
                         const QString& name, QWidget* parent = nullptr);

    int area() const { return m_areaValue; }
    int door() const { return m_doorValue; }
    QString name() const { return m_nameValue; }
    void accept() override;

private:
    QComboBox* m_area;
    QLineEdit* m_door;
    QLineEdit* m_name;
    int m_areaValue, m_doorValue;
    QString m_nameValue;
};
