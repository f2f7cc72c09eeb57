// Draws the program's icons and banners as PNG files (each icon also at twice its size, "@2x").
// Run by hand when a picture changes: quorvel-make-images <output folder>; the results are kept in
// resources/images.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace
{
// Turns small vector drawings into image files. Each drawing function works on a 16 by 16 canvas
// and knows nothing of pixels; Render supplies the scaled painter, and SaveIcon and main choose
// the sizes. SaveBanner sets up its own painter and reuses AppIcon inside it. The composed icons
// call a base drawing first and paint over it, so call order is stacking order. The save steps
// read the output folder from g_out, which main has to set before the first of them.
const QColor kInk(0x1F, 0x3A, 0x5F);
const QColor kBlue(0x2B, 0x6C, 0xB0);
const QColor kLightBlue(0x63, 0xA4, 0xE8);
const QColor kRed(0xD3, 0x2F, 0x2F);
const QColor kGreen(0x2E, 0x9D, 0x4B);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kEnvelope(0xFF, 0xF6, 0xD9);
const QColor kGrey(0x6B, 0x72, 0x80);

using Painter = std::function<void(QPainter&)>;

// Output folder without a separator of its own: the save calls put the slash between it and the
// file name.
QString g_out;

// Paints on a 16 by 16 canvas scaled to size.
QImage Render(int size, const Painter& paint)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before shapes that leave
    // parts of the canvas uncovered are drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale along with the coordinates. At size 16 a one-unit line centred on 1.5 fills
    // exactly the pixel from 1 to 2; at size 32 the factor is 2 and it fills 2 to 4. That is why
    // so many outlines lie on halves.
    p.scale(size / 16.0, size / 16.0);
    paint(p);
    return image;
}

void SaveIcon(const QString& name, const Painter& paint)
{
    // The drawing is run again for the larger file rather than the small image being enlarged, so
    // both have sharp edges. The paint function must therefore give the same picture on every
    // call.
    Render(16, paint).save(g_out + QLatin1Char('/') + name + QStringLiteral(".png"));
    Render(32, paint).save(g_out + QLatin1Char('/') + name + QStringLiteral("@2x.png"));
}

// The width is in canvas units, not pixels. The round cap adds half the width beyond each end of a
// line: the flag pole, 1.2 wide and ending at 14.8, reaches 15.4 and still fits in 16.
QPen Pen(const QColor& colour, qreal width = 1.0)
{
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void ClosedEnvelope(QPainter& p)
{
    p.setPen(Pen(kInk));
    p.setBrush(kEnvelope);
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1, 1);
    QPainterPath flap;
    flap.moveTo(1.8, 4.0);
    flap.lineTo(8, 9.0);
    flap.lineTo(14.2, 4.0);
    // drawPath fills an open path as if it were closed, so with the brush left on, the flap would
    // become a filled triangle instead of two lines.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

// Painted from back to front: flap, letter, then the envelope body, whose V-shaped top edge hides
// the lower corners of the letter. Changing the order would put the letter in front of the
// envelope.
void OpenEnvelope(QPainter& p)
{
    p.setPen(Pen(kInk));
    // the opened flap behind the letter
    QPainterPath back;
    back.moveTo(1.5, 7.5);
    back.lineTo(8, 2.5);
    back.lineTo(14.5, 7.5);
    p.setBrush(QColor(0xF2, 0xE3, 0xB3));
    // The path is left open on purpose of its look: the triangle is filled, but no line is drawn
    // along its base.
    p.drawPath(back);
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 4.5, 9, 6));
    p.setPen(Pen(kLightBlue, 0.8));
    p.drawLine(QPointF(5, 6.5), QPointF(11, 6.5));
    p.drawLine(QPointF(5, 8.3), QPointF(10, 8.3));
    p.setPen(Pen(kInk));
    QPainterPath body;
    body.moveTo(1.5, 7.5);
    body.lineTo(8, 11.5);
    body.lineTo(14.5, 7.5);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    p.setBrush(kEnvelope);
    p.drawPath(body);
}

void Exclamation(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    QPainterPath bar;
    bar.moveTo(6.3, 1.5);
    bar.lineTo(9.7, 1.5);
    bar.lineTo(8.9, 10.5);
    bar.lineTo(7.1, 10.5);
    bar.closeSubpath();
    p.drawPath(bar);
    // The dot spans 11.6 to 15.0 vertically, which leaves a gap of 1.1 below the bar that ends at
    // 10.5.
    p.drawEllipse(QPointF(8, 13.3), 1.7, 1.7);
}

void DownArrow(QPainter& p)
{
    p.setPen(Pen(kBlue.darker(120)));
    p.setBrush(kLightBlue);
    QPainterPath arrow;
    arrow.moveTo(6, 1.5);
    arrow.lineTo(10, 1.5);
    arrow.lineTo(10, 8);
    arrow.lineTo(13.5, 8);
    arrow.lineTo(8, 14.5);
    arrow.lineTo(2.5, 8);
    arrow.lineTo(6, 8);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

void Flag(QPainter& p)
{
    p.setPen(Pen(kGrey, 1.2));
    p.drawLine(QPointF(3.5, 1.5), QPointF(3.5, 14.8));
    // The cloth comes after the pole, so its edge overlaps the pole's right side and no gap shows
    // between them.
    p.setPen(Pen(kRed.darker(125), 0.8));
    p.setBrush(kRed);
    QPainterPath cloth;
    cloth.moveTo(4, 2);
    cloth.cubicTo(7, 0.8, 9, 3.5, 13.5, 2.2);
    cloth.lineTo(13.5, 8.5);
    cloth.cubicTo(9, 9.8, 7, 7.2, 4, 8.4);
    cloth.closeSubpath();
    p.drawPath(cloth);
}

void PaperClip(QPainter& p)
{
    p.setPen(Pen(kGrey.darker(110), 1.3));
    p.setBrush(Qt::NoBrush);
    QPainterPath clip;
    clip.moveTo(10.5, 5);
    clip.lineTo(10.5, 12);
    // Angles are in degrees, with 0 at three o'clock and negative sweeps running clockwise. This
    // arc starts at the current point (10.5, 12), passes the bottom and ends at (5.5, 12). arcTo
    // draws a connecting line if the start differs from the current point, so moving a rectangle
    // means moving the neighbouring line ends too.
    clip.arcTo(QRectF(5.5, 9.5, 5, 5), 0, -180);
    clip.lineTo(5.5, 3.5);
    clip.arcTo(QRectF(5.5, 1.5, 3.6, 3.6), 180, -180);
    clip.lineTo(9.1, 11);
    clip.arcTo(QRectF(7.3, 10.1, 1.8, 1.8), 0, -180);
    clip.lineTo(7.3, 5.5);
    p.drawPath(clip);
}

void Page(QPainter& p)
{
    p.setPen(Pen(kGrey));
    p.setBrush(kPaper);
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(10, 1.5);
    page.lineTo(12.5, 4);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.drawPath(page);
    p.drawLine(QPointF(10, 1.5), QPointF(10, 4));
    p.drawLine(QPointF(10, 4), QPointF(12.5, 4));
    p.setPen(Pen(kLightBlue, 0.8));
    for (qreal y : {6.5, 8.5, 10.5, 12.5})
        p.drawLine(QPointF(5.3, y), QPointF(10.7, y));
}

// A small round badge in the lower right corner.
void Badge(QPainter& p, const QColor& colour, const std::function<void(QPainter&)>& mark)
{
    p.setPen(Pen(colour.darker(130), 0.8));
    p.setBrush(colour);
    // With half the pen width added, the circle reaches 11.5 + 4 + 0.4 = 15.9, just inside the
    // canvas. A larger radius or pen would be cut off.
    p.drawEllipse(QPointF(11.5, 11.5), 4, 4);
    // The mark inherits this white pen, so the callbacks only need to draw their lines, within 4
    // units of (11.5, 11.5).
    p.setPen(Pen(Qt::white, 1.5));
    mark(p);
}

void AddTask(QPainter& p)
{
    Page(p);
    Badge(p, kGreen,
          [](QPainter& q)
          {
              q.drawLine(QPointF(9.5, 11.5), QPointF(13.5, 11.5));
              q.drawLine(QPointF(11.5, 9.5), QPointF(11.5, 13.5));
          });
}

void RemoveTask(QPainter& p)
{
    Page(p);
    Badge(p, kRed,
          [](QPainter& q)
          {
              q.drawLine(QPointF(10, 10), QPointF(13, 13));
              q.drawLine(QPointF(13, 10), QPointF(10, 13));
          });
}

// The notch in the top edge and the free space above it are where ImportTask and ExportTask place
// their arrows. Both set their own pen and brush after calling this.
void Tray(QPainter& p)
{
    p.setPen(Pen(kInk));
    p.setBrush(QColor(0xE3, 0xEA, 0xF3));
    QPainterPath tray;
    tray.moveTo(1.5, 9.5);
    tray.lineTo(4.5, 9.5);
    tray.lineTo(5.5, 11.5);
    tray.lineTo(10.5, 11.5);
    tray.lineTo(11.5, 9.5);
    tray.lineTo(14.5, 9.5);
    tray.lineTo(14.5, 14.5);
    tray.lineTo(1.5, 14.5);
    tray.closeSubpath();
    p.drawPath(tray);
}

void ImportTask(QPainter& p)
{
    Tray(p);
    p.setPen(Pen(kGreen.darker(120), 0.8));
    p.setBrush(kGreen);
    QPainterPath arrow;
    arrow.moveTo(6.5, 0.8);
    arrow.lineTo(9.5, 0.8);
    arrow.lineTo(9.5, 5.5);
    arrow.lineTo(12, 5.5);
    // The tip at y = 10 lies inside the tray's notch, which runs from 9.5 down to 11.5.
    arrow.lineTo(8, 10);
    arrow.lineTo(4, 5.5);
    arrow.lineTo(6.5, 5.5);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

void ExportTask(QPainter& p)
{
    Tray(p);
    p.setPen(Pen(kBlue.darker(120), 0.8));
    p.setBrush(kLightBlue);
    QPainterPath arrow;
    arrow.moveTo(6.5, 10);
    arrow.lineTo(9.5, 10);
    arrow.lineTo(9.5, 5.3);
    arrow.lineTo(12, 5.3);
    arrow.lineTo(8, 0.8);
    arrow.lineTo(4, 5.3);
    arrow.lineTo(6.5, 5.3);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

void RunTask(QPainter& p)
{
    // The gradient's centre is up and left of the disc's centre (8, 8), which makes the disc look
    // lit from that side. Points more than 10 units away keep the last colour.
    QRadialGradient fill(QPointF(6, 5), 10);
    fill.setColorAt(0, kGreen.lighter(135));
    fill.setColorAt(1, kGreen);
    p.setPen(Pen(kGreen.darker(140), 0.8));
    p.setBrush(fill);
    p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath play;
    // The corners average to x = (6.3 + 11.4 + 6.3) / 3 = 8, so the triangle's centroid, not its
    // bounding box, is centred on the disc.
    play.moveTo(6.3, 4.6);
    play.lineTo(11.4, 8);
    play.lineTo(6.3, 11.4);
    play.closeSubpath();
    p.drawPath(play);
}

void SaveReport(QPainter& p)
{
    p.setPen(Pen(kInk));
    p.setBrush(kBlue);
    QPainterPath disk;
    disk.moveTo(1.5, 1.5);
    disk.lineTo(12.5, 1.5);
    disk.lineTo(14.5, 3.5);
    disk.lineTo(14.5, 14.5);
    disk.lineTo(1.5, 14.5);
    disk.closeSubpath();
    p.drawPath(disk);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawRect(QRectF(4, 8.5, 8, 6));
    p.setBrush(QColor(0xD6, 0xE4, 0xF5));
    p.drawRect(QRectF(4.5, 1.5, 6.5, 4.5));
    p.setBrush(kInk);
    p.drawRect(QRectF(8.5, 2.3, 1.5, 3));
    p.setPen(Pen(kLightBlue, 0.7));
    p.drawLine(QPointF(5.3, 10.5), QPointF(10.7, 10.5));
    p.drawLine(QPointF(5.3, 12.5), QPointF(10.7, 12.5));
}

// The program's own mark: two mails, the later copy crossed out.
void AppIcon(QPainter& p)
{
    QLinearGradient back(0, 0, 0, 16);
    back.setColorAt(0, kLightBlue);
    back.setColorAt(1, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.2, 3.2);

    const auto envelope = [&p](qreal x, qreal y, const QColor& fill)
    {
        p.setPen(Pen(kInk, 0.6));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(x, y, 8.6, 6), 0.6, 0.6);
        QPainterPath flap;
        flap.moveTo(x + 0.3, y + 0.4);
        flap.lineTo(x + 4.3, y + 3.5);
        flap.lineTo(x + 8.3, y + 0.4);
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
    };
    // The rear envelope goes first so that the front one covers their overlap; the cross follows
    // last and lies on the rear one's lower right.
    envelope(5.6, 6.6, QColor(0xE8, 0xEE, 0xF6));
    envelope(2.0, 3.4, kEnvelope);
    p.setPen(Pen(QColor(0xFF, 0xB3, 0x00), 1.4));
    p.drawLine(QPointF(10.2, 10.5), QPointF(13.8, 13.8));
    p.drawLine(QPointF(13.8, 10.5), QPointF(10.2, 13.8));
}

// A banner: a blue band with the program's mark and name, fading into the plain colour at the right.
void SaveBanner(const QString& name, int width, int height, const QString& subtitle)
{
    for (int scale : {1, 2})
    {
        // No clearing is needed here, because the opaque band painted below covers the whole
        // image.
        QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // From here on everything is laid out in the unscaled width and height, so the double-size
        // file has the same layout with finer detail.
        p.scale(scale, scale);
        QLinearGradient band(0, 0, width, 0);
        band.setColorAt(0, kInk);
        band.setColorAt(0.55, kBlue);
        band.setColorAt(1, kBlue);
        p.fillRect(QRectF(0, 0, width, height), band);
        // soft arcs, like mail going round
        p.setPen(QPen(QColor(255, 255, 255, 28), height / 8.0));
        p.setBrush(Qt::NoBrush);
        // Both circles are centred outside the band, so only arcs show. At height 72 this one has
        // its centre at y = 100.8 and radius 86.4, and its top at 14.4.
        p.drawEllipse(QPointF(width * 0.78, height * 1.4), height * 1.2, height * 1.2);
        p.drawEllipse(QPointF(width * 0.90, -height * 0.3), height * 0.9, height * 0.9);

        const qreal iconSize = height * 0.66;
        const qreal margin = (height - iconSize) / 2;
        // AppIcon draws in 16-unit coordinates and changes pen and brush; the save and restore
        // pair keeps the shift and scale from reaching the text below.
        p.save();
        p.translate(margin * 1.4, margin);
        p.scale(iconSize / 16.0, iconSize / 16.0);
        AppIcon(p);
        p.restore();

        QFont title(QStringLiteral("DejaVu Sans"));
        title.setBold(true);
        // A pixel size follows the painter's scale, unlike a point size, which also depends on the
        // device's resolution. The fraction is cut off: height 72 with a subtitle gives 30.24, so
        // 30.
        title.setPixelSize(int(height * (subtitle.isEmpty() ? 0.5 : 0.42)));
        p.setFont(title);
        p.setPen(Qt::white);
        // The icon ends at margin * 1.4 + iconSize, so the text starts one margin after it. Height
        // 72 gives a margin of 12.24 and text from about 76.9.
        const qreal textLeft = margin * 2.4 + iconSize;
        if (subtitle.isEmpty())
        {
            p.drawText(QRectF(textLeft, 0, width - textLeft, height), Qt::AlignVCenter | Qt::AlignLeft,
                       QStringLiteral("Quorvel"));
        }
        else
        {
            // This box ends at 0.62 of the height, where the subtitle's box begins. Bottom and top
            // alignment pull the two lines together at that boundary.
            p.drawText(QRectF(textLeft, height * 0.12, width - textLeft, height * 0.5),
                       Qt::AlignBottom | Qt::AlignLeft, QStringLiteral("Quorvel"));
            QFont small(QStringLiteral("DejaVu Sans"));
            small.setPixelSize(int(height * 0.2));
            p.setFont(small);
            p.setPen(QColor(0xDC, 0xE9, 0xF8));
            p.drawText(QRectF(textLeft + 1, height * 0.62, width - textLeft, height * 0.3),
                       Qt::AlignTop | Qt::AlignLeft, subtitle);
        }
        // Painting has to be finished before the image is written, as the painter would otherwise
        // still be active on it.
        p.end();
        image.save(g_out + QLatin1Char('/') + name +
                   (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
    }
}
} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first. It lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after construction because QGuiApplication removes the Qt options it recognises from
    // argc and argv.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: quorvel-make-images OUTPUT-FOLDER\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders as well, and an existing folder is no error.
    QDir().mkpath(g_out);

    SaveIcon(QStringLiteral("envelope-closed"), ClosedEnvelope);
    SaveIcon(QStringLiteral("envelope-open"), OpenEnvelope);
    SaveIcon(QStringLiteral("exclamation"), Exclamation);
    SaveIcon(QStringLiteral("arrow-down"), DownArrow);
    SaveIcon(QStringLiteral("flag"), Flag);
    SaveIcon(QStringLiteral("paper-clip"), PaperClip);
    SaveIcon(QStringLiteral("page"), Page);
    SaveIcon(QStringLiteral("add-task"), AddTask);
    SaveIcon(QStringLiteral("remove-task"), RemoveTask);
    SaveIcon(QStringLiteral("import-task"), ImportTask);
    SaveIcon(QStringLiteral("export-task"), ExportTask);
    SaveIcon(QStringLiteral("run-task"), RunTask);
    SaveIcon(QStringLiteral("save-report"), SaveReport);
    for (int size : {16, 32, 48, 64, 128, 256})
        Render(size, AppIcon).save(g_out + QStringLiteral("/quorvel-%1.png").arg(size));

    SaveBanner(QStringLiteral("banner-main"), 720, 72,
               QStringLiteral("Find the extra copies of your mail and deal with them"));
    // The empty subtitle selects the single-line layout, with the title at half the height: 16
    // pixels here.
    SaveBanner(QStringLiteral("banner-run"), 273, 32, QString());
    SaveBanner(QStringLiteral("banner-about"), 420, 60, QStringLiteral("Duplicate mail finder"));
    return 0;
}
