// GoogleTest main for tests of Qt code: one QApplication for the whole run, on the offscreen platform unless
// the environment chose another one (the picture renderer runs under a virtual X server).
#include <QApplication>
#include <QByteArray>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const int status = RUN_ALL_TESTS();
    // The turn of the event loop that a program's exec() would still give: Qt frees some objects of its own
    // only there, e.g. the helper that opening the D-Bus session bus (the accessibility bridge does) leaves
    // behind, which a test that never ran the loop would otherwise leak.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
