/*
 * Turns numeric resource ids into translated text, pictures and the application icon, with an
 * empty result for an unknown string id.
 */
#include "res/resources.h"

#include <QCoreApplication>

#include "controls/vel_drawing.h"

namespace murmova {

namespace {
constexpr int kIconSizes[] = {16, 32, 48};
}  // namespace

QString LoadResourceString(int id) {
    if (id == kStringDeviceInitFailed)
        return QCoreApplication::translate("murmova::Resources",
                                           "サウンドデバイスの初期化に失敗しました。\n"
                                           "アプリケーションを終了します。");
    return {};
}

QPixmap LoadBitmapResource(int id) {
    return LoadVelBitmap(id);
}

QIcon LoadAppIcon() {
    QIcon icon;
    // Each size is a file of its own: 32 gives ":/icons/147-32.png", since kIconApp is 147.
    for (int size : kIconSizes)
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(static_cast<int>(kIconApp)).arg(size),
                     QSize(size, size));
    return icon;
}

}  // namespace murmova
