/*
 * Loads the program's pictures from its Qt resource file by building a path from a short name.
 * Each loader calls Init first, and the two image lists get there through Icon.
 */
#include "ui/controls/CResources.h"

#include <QFile>

// The resource initialiser must be reached from outside any namespace.
static void InitQuorvelResources()
{
    Q_INIT_RESOURCE(quorvel);
}

void CResources::Init()
{
    // A static local is initialised once, even with several threads, so later calls skip the
    // registration.
    static const bool done = []
    {
        InitQuorvelResources();
        return true;
    }();
    Q_UNUSED(done);
}

QIcon CResources::Icon(const QString& name)
{
    Init();
    return QIcon(QStringLiteral(":/quorvel/images/%1.png").arg(name));
}

QPixmap CResources::Picture(const QString& name)
{
    Init();
    return QPixmap(QStringLiteral(":/quorvel/images/%1.png").arg(name));
}

QIcon CResources::AppIcon()
{
    Init();
    QIcon icon;
    // Registering each file with its size lets QIcon pick the closest picture without loading them
    // all up front.
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/quorvel/images/quorvel-%1.png").arg(size), QSize(size, size));
    return icon;
}

const QList<QIcon>& CResources::RowImages()
{
    // The position is the picture's index, so keep the order: flag is 4, paper clip 5.
    static const QList<QIcon> images = {Icon(QStringLiteral("envelope-closed")),
                                        Icon(QStringLiteral("envelope-open")),
                                        Icon(QStringLiteral("exclamation")),
                                        Icon(QStringLiteral("arrow-down")),
                                        Icon(QStringLiteral("flag")),
                                        Icon(QStringLiteral("paper-clip"))};
    return images;
}

const QList<QIcon>& CResources::HeaderImages()
{
    // The indexes differ from RowImages: here paper clip is 2 and flag 3.
    static const QList<QIcon> images = {Icon(QStringLiteral("page")), Icon(QStringLiteral("exclamation")),
                                        Icon(QStringLiteral("paper-clip")), Icon(QStringLiteral("flag"))};
    return images;
}
