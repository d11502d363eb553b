/*
 * Shows the program's message boxes with Qt and lets another implementation take their place.
 * ProgramMessageBoxes() decides anew on each call: it returns the installed object or, while that
 * pointer is null, one Qt object made on first use and kept until the program ends.
 */
#include "gui/widgets/MessageBoxes.h"

#include <QMessageBox>

namespace tellar {

namespace {

class QtMessageBoxes : public MessageBoxes {
public:
    bool Show(QWidget* owner, Kind kind, const QString& caption, const QString& text) override {
        QMessageBox box(owner);
        box.setWindowTitle(caption);
        box.setText(text);
        switch (kind) {
            case Kind::Error:
                box.setIcon(QMessageBox::Warning);
                box.setStandardButtons(QMessageBox::Ok);
                break;
            case Kind::Info:
                box.setIcon(QMessageBox::Information);
                box.setStandardButtons(QMessageBox::Ok);
                break;
            case Kind::Question:
                box.setIcon(QMessageBox::Question);
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                box.setDefaultButton(QMessageBox::Yes);
                break;
        }
        // Task-modal and in front, like every box of the program.
        box.setWindowModality(Qt::ApplicationModal);
        // Without an owner there is no window for the box to stay above, so it is kept on top by
        // itself.
        box.setWindowFlag(Qt::WindowStaysOnTopHint, owner == nullptr);
        // A box with only Ok therefore returns false.
        return box.exec() == QMessageBox::Yes;
    }
};

MessageBoxes* installed = nullptr;

}  // namespace

MessageBoxes& ProgramMessageBoxes() {
    static QtMessageBoxes qtBoxes;
    return installed ? *installed : qtBoxes;
}

void SetProgramMessageBoxes(MessageBoxes* boxes) { installed = boxes; }

}  // namespace tellar
