#include <gtest/gtest.h>

#include <QApplication>

// Pixmaps, icons and widgets need an application object; the tests draw
// offscreen unless a platform is chosen explicitly.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
