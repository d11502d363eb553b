// The 22 fields of the W3C extended log as a check list; row i is the
// engine's field number i.
#pragma once

#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;

namespace tellar {

class TLogFieldsForm : public QDialog {
    Q_OBJECT
public:
    explicit TLogFieldsForm(QWidget* owner);
    ~TLogFieldsForm() override;

    // Comma text of "true"/"false": row i checked when item i is "true" (any
    // case); rows without an item keep their state, extra items are ignored.
    void SetFieldsString(const QString& text);
    // "true" or "false" for rows 0 to 21, as comma text.
    QString GetFieldsString() const;
    bool Applied() const { return applied_; }

    QListWidget* LogFieldsCheckBoxList;
    QPushButton* ClearButton;
    QPushButton* AllButton;
    QPushButton* ApplyButton;
    QPushButton* CancelButton;

protected:
    void done(int r) override;

private:
    void CheckAll(bool checked);
    bool applied_ = false;
};

}  // namespace tellar
