// murmova-kit-gallery: shows every kit control in its states. With --screenshot FILE it paints
// the gallery once, writes it as a PNG and exits (run it with QT_QPA_PLATFORM=offscreen where
// there is no display).

#include <QApplication>
#include <QCommandLineParser>
#include <QImageWriter>
#include <QSaveFile>

#include <cstdio>

#include "controls/gallery/kit_gallery.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("murmova-kit-gallery"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the Murmova control kit."));
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Write the gallery to <file> and exit."),
                                        QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.process(app);

    murmova::KitGallery gallery;
    gallery.show();
    if (!parser.isSet(screenshot)) {
        return QApplication::exec();
    }

    QCoreApplication::processEvents();
    const QString path = parser.value(screenshot);
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(gallery.Screenshot()) || !file.commit()) {
        const QString reason = writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                                            : file.errorString();
        std::fprintf(stderr, "murmova-kit-gallery: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(reason));
        return 1;
    }
    return 0;
}
