// Runs the gallery program as a reviewer would and keeps its screenshot in the build's
// artifacts folder.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <set>

namespace {

// The caller supplies `process` so that its exit code and captured error output can still be read
// after this returns.
QProcess::ExitStatus RunGallery(const QString& screenshot, QProcess& process) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MURMOVA_KIT_GALLERY),
                  {QStringLiteral("--screenshot"), screenshot});
    EXPECT_TRUE(process.waitForFinished(60000));
    return process.exitStatus();
}

TEST(KitGallery, SavesAScreenshotShowingTheKitsStates) {
    const QString path = QStringLiteral(MURMOVA_ARTIFACTS_DIR "/kit-gallery.png");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // An image left by an earlier run would let the checks below pass even if the gallery wrote
    // nothing.
    QFile::remove(path);
    QProcess process;
    ASSERT_EQ(RunGallery(path, process), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(790, 440));
    // The states on show leave their colours: hover tint, focus blue edge, signal red.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, here and in the lookup below: qRgb(64, 96, 160) is
            // 0xFF4060A0 and is compared as 0x4060A0.
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
        }
    }
    for (QRgb colour : {qRgb(228, 235, 241), qRgb(64, 96, 160), qRgb(255, 31, 31), qRgb(99, 99, 99),
                        qRgb(32, 32, 32)}) {
        // One matching pixel anywhere is enough, so this shows that a state was painted, not
        // where.
        EXPECT_TRUE(colours.count(colour & 0xFFFFFF)) << std::hex << colour;
    }
}

TEST(KitGallery, ReportsAScreenshotItCannotWrite) {
    QProcess process;
    // A crash would fail here, so the exit code below is known to be one the gallery chose to
    // return.
    ASSERT_EQ(RunGallery(QStringLiteral("/nonexistent-dir/kit.png"), process),
              QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("cannot write /nonexistent-dir/kit.png"));
}

}  // namespace
