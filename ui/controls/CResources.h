#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

// The program's pictures, kept in its Qt resource file.
class CResources
{
public:
    // Makes the resource file reachable; safe to call any number of times.
    static void Init();

    // An icon by its file name without extension ("run-task"); the "@2x" picture serves high DPI.
    static QIcon Icon(const QString& name);

    // A picture by its file name without extension ("banner-main").
    static QPixmap Picture(const QString& name);

    // The program's own icon, at every size it is drawn in.
    static QIcon AppIcon();

    // The row image list of the results grid: closed envelope, open envelope, exclamation mark, blue
    // down arrow, flag, paper clip.
    static const QList<QIcon>& RowImages();

    // The header image list: page, exclamation mark, paper clip, flag.
    static const QList<QIcon>& HeaderImages();
};
