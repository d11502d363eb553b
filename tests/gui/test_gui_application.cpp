// The program's application object: an error escaping an event handler is
// logged and shown, once per text, and the program goes on.
#include <QTimer>
#include <QtTest>
#include <stdexcept>

#include "GuiTestSupport.h"
#include "gui/client/AdminClient.h"
#include "gui/app/ProgramApplication.h"

using namespace tellar;
using namespace tellar::test;

class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void escapedErrorsAreShownOncePerText() {
        TestHome home;
        AdminClient client;
        RecordingBoxes boxes;
        int after = 0;
        for (const char* text : {"disk full", "disk full", "bad state"})
            QTimer::singleShot(0, [text] { throw std::runtime_error(text); });
        QTimer::singleShot(10, [&] { ++after; });
        QTRY_COMPARE(after, 1);
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[0].text, QString("An unexpected error occurred: disk full"));
        QCOMPARE(boxes.boxes[1].text, QString("An unexpected error occurred: bad state"));
        QVERIFY(boxes.boxes[0].caption.endsWith(" Error"));
    }
};

int main(int argc, char** argv) {
    ProgramApplication application(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gui_application.moc"
