// The program's message boxes behind a small interface: the program shows
// Qt's boxes, tests install boxes of their own that record and answer.
#pragma once

#include <QString>

class QWidget;

namespace tellar {

class MessageBoxes {
public:
    enum class Kind { Error, Info, Question };
    virtual ~MessageBoxes() = default;
    // Returns when the box is answered; for a question true means Yes.
    virtual bool Show(QWidget* owner, Kind kind, const QString& caption, const QString& text) = 0;
};

// The boxes in use: Qt's unless a test installed others.
MessageBoxes& ProgramMessageBoxes();
// Installs boxes (not owned); null goes back to Qt's.
void SetProgramMessageBoxes(MessageBoxes* boxes);

}  // namespace tellar
