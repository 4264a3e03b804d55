/*
 * Renders the tray mark, the status dot and the panel's buttons into images in memory and checks
 * their size, colour and contrast by reading single pixels back. Most tests get the mark from
 * TrayIcon::image: given a colour it is drawn in that colour, and without one it comes outlined
 * or, when the icon files are found, under its themed name. The pixel positions and rectangles in
 * the tables follow from the geometry of the drawing, so a change to the drawing means working
 * them out again. The palette and XDG_DATA_HOME belong to the whole process, so the tests that
 * change them save the old value and put it back.
 */
#include "ui_fixture.h"

#include "ui/brand.h"
#include "ui/buttons.h"
#include "ui/status_dot.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;

namespace {

// The mark as drawn for a tray whose colour is known.
QImage render(bool alert, QSize size, qreal scale = 1.0)
{
    // Both forms end up in one format without premultiplied alpha, so that difference() compares
    // like with like.
    return TrayIcon::image(alert, Qt::black).pixmap(size, scale).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The rectangle of pixels that differ between two images of the same size.
QRect difference(const QImage &a, const QImage &b)
{
    // Starts null, so the first differing pixel becomes the rectangle and identical images leave
    // it empty. Differences at (14, 2) and (20, 5) give x 14..20 and y 2..5, a rectangle of 7x4.
    // The loops take their bounds from a alone.
    QRect changed;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    return changed;
}

} // namespace

// QtTest runs a slot once for each row that the slot of the same name ending in _data has filled
// in. QFETCH finds a column by its name and type, so both must match the addColumn call.
class TestVisualIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void brandColours()
    {
        // QColor keeps 16 bits a channel and compares all of them, so a colour rounded to 8 bits
        // would fail: 0.30 is 76.5 of 255, and neither 76 nor 77 gives the same 16 bit value.
        QCOMPARE(Brand::mint(), QColor::fromRgbF(0.30f, 0.94f, 0.78f));
        QCOMPARE(Brand::pink(), QColor::fromRgbF(1.00f, 0.36f, 0.48f));
    }

    void statusDotIsEightPixels()
    {
        StatusDot dot(Brand::pink());
        QCOMPARE(dot.size(), QSize(8, 8));
        // grab() draws the widget without showing it. The centre is read because the edge of a
        // round dot is smoothed.
        const QImage image = dot.grab().toImage();
        QCOMPARE(QColor(image.pixel(4, 4)).rgb(), Brand::pink().rgb());
    }

    // Points of the stroke in the design's own coordinates (origin bottom left, y up).
    void wavePath_data()
    {
        QTest::addColumn<int>("element");
        QTest::addColumn<QPointF>("point");
        QTest::newRow("start") << 0 << QPointF(1.5, 8);
        QTest::newRow("zigzag peak") << 1 << QPointF(3.2, 12.5);
        QTest::newRow("zigzag low") << 2 << QPointF(4.8, 2.5);
        QTest::newRow("zigzag end") << 5 << QPointF(10, 8);
        // The sine's point i is element 5 + i, after the start and five zigzag points. Its x is 10
        // + 10.5 * i / 24 and its y is 8 + 4.5 * sin(2π * i / 24): i = 6 gives element 11 at
        // (12.625, 12.5).
        QTest::newRow("crest, i = 6") << 11 << QPointF(12.625, 12.5);
        QTest::newRow("middle, i = 12") << 17 << QPointF(15.25, 8);
        QTest::newRow("trough, i = 18") << 23 << QPointF(17.875, 3.5);
        QTest::newRow("end, i = 24") << 29 << QPointF(20.5, 8);
    }

    void wavePath()
    {
        QFETCH(int, element);
        QFETCH(QPointF, point);
        const QPainterPath path = TrayIcon::wave();
        // One move, five zigzag points and 24 sine points. Checked first, since the table asks for
        // elements up to 29.
        QCOMPARE(path.elementCount(), 30);
        QVERIFY(path.elementAt(0).isMoveTo());
        const QPainterPath::Element at = path.elementAt(element);
        QVERIFY(qAbs(at.x - point.x()) < 1e-9);
        // The path's y runs down while the table's runs up, hence the flip. The tolerance covers
        // the rounding of computed points.
        QVERIFY(qAbs((TrayIcon::height - at.y) - point.y()) < 1e-9);
    }

    void alertFormAddsOnlyTheDot_data()
    {
        QTest::addColumn<QSize>("size");
        // For the tray size, centring 18 in 22 shifts the dot by 2 to x 14.5..20, which touches
        // pixels 14 to 19; the rectangle has one column to spare. At five times the design, x
        // 87.5..110 and y 0..22.5 touch pixels 87 to 109 and 0 to 22, so 23x23.
        QTest::addColumn<QRect>("dot"); // anti-aliasing included
        // The simple drawing, 18 wide and centred: its dot spans x 12.5..18 and y 0..5.5.
        QTest::newRow("tray size") << QSize(22, 16) << QRect(14, 0, 7, 6);
        // The full one, five times the design: its dot spans x 17.5..22 and y 0..4.5.
        QTest::newRow("five times the design") << QSize(110, 80) << QRect(87, 0, 23, 23);
    }

    void alertFormAddsOnlyTheDot()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, dot);
        const QImage normal = render(false, size);
        const QImage alert = render(true, size);
        QCOMPARE(normal.size(), size);
        const QRect changed = difference(normal, alert);
        QVERIFY(!changed.isEmpty());
        // The dot may change fewer pixels than the rectangle holds, but one changed pixel outside
        // it, say in the stroke, fails.
        QVERIFY2(dot.contains(changed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())));
    }

    // At 16 pixels the mark fills its square rather than reading as a flat blob, and the
    // outlined alert keeps a pink dot that shows.
    void smallMarkReadsAtSixteenPixels()
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        for (bool alert : {false, true}) {
            // Both forms share the image, so without this the alert would be painted over the
            // normal mark and the counts would mix.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            TrayIcon::image(alert).paint(&painter, image.rect());
            painter.end();
            QRect drawn;
            int pink = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Half covered pixels count towards the extent; a fainter smoothed fringe does
                    // not stretch it.
                    if (pixel.alpha() >= 128)
                        drawn |= QRect(x, y, 1, 1);
                    // Adds 1 for a solid pink pixel. Brand::pink() is about (255, 92, 122) and
                    // passes, while a light stroke fails on its green.
                    pink += pixel.alpha() == 255 && pixel.red() > 200 && pixel.green() < 140 && pixel.blue() < 170;
                }
            }
            QVERIFY2(drawn.width() >= 15 && drawn.height() >= 12, qPrintable(QStringLiteral("%1x%2").arg(drawn.width()).arg(drawn.height())));
            QVERIFY2(alert ? pink >= 6 : pink == 0, qPrintable(QString::number(pink)));
        }
    }

    void drawnAtTheDeviceResolution_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QPoint>("stroke"); // a pixel in the middle of the line through the sine's middle
        QTest::newRow("1x, the simple drawing") << 1.0 << QPoint(14, 8);
        QTest::newRow("2x, the simple drawing") << 2.0 << QPoint(29, 16);
        QTest::newRow("3x, the simple drawing") << 3.0 << QPoint(44, 24);
        // The sine's middle is (15.25, 8) in the design, so five times that is (76.25, 40), in
        // pixel (76, 40).
        QTest::newRow("5x, the full drawing") << 5.0 << QPoint(76, 40);
    }

    void drawnAtTheDeviceResolution()
    {
        QFETCH(qreal, scale);
        const QPixmap pixmap = TrayIcon::image(false, Qt::black).pixmap(QSize(22, 16), scale);
        // The size asked for is in logical pixels and the scale multiplies it: 22x16 at 3 gives
        // 66x48. The stroke point below is in these device pixels.
        QCOMPARE(pixmap.size(), QSize(qRound(22 * scale), qRound(16 * scale)));
        QCOMPARE(pixmap.devicePixelRatio(), scale);
        // A stroke drawn at that resolution: a fully opaque pixel in the middle of the line.
        QFETCH(QPoint, stroke);
        QCOMPARE(qAlpha(pixmap.toImage().pixel(stroke)), 255);
    }

    void outlinedMarkHoldsOnAnyBar_data()
    {
        QTest::addColumn<QColor>("bar");
        QTest::addColumn<bool>("alert");
        QTest::newRow("black") << QColor(Qt::black) << false;
        QTest::newRow("dark grey") << QColor(0x22, 0x22, 0x22) << false;
        QTest::newRow("mid grey") << QColor(0x80, 0x80, 0x80) << false;
        QTest::newRow("light grey") << QColor(0xee, 0xee, 0xee) << false;
        QTest::newRow("white") << QColor(Qt::white) << false;
        QTest::newRow("deep blue") << QColor(0x10, 0x20, 0x60) << false;
        QTest::newRow("dark grey, alert") << QColor(0x22, 0x22, 0x22) << true;
        QTest::newRow("white, alert") << QColor(Qt::white) << true;
    }

    // With no word on the tray's colours the mark is a light stroke in a dark outline: on any
    // bar, plenty of its pixels stand out at 3:1 or more, whatever the palette says.
    void outlinedMarkHoldsOnAnyBar()
    {
        QFETCH(QColor, bar);
        QFETCH(bool, alert);
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        // A mark that took its colour from the palette would now vanish into the bar and fail.
        palette.setColor(QPalette::WindowText, bar);
        QApplication::setPalette(palette);
        // Filled with the bar's colour first, so that smoothed pixels blend with it as they would
        // on screen.
        QImage image(22, 22, QImage::Format_RGB32);
        image.fill(bar);
        QPainter painter(&image);
        TrayIcon::image(alert).paint(&painter, image.rect());
        painter.end();
        // Put back before the checks, because a failing one leaves the function and later tests
        // would inherit the palette.
        QApplication::setPalette(saved);
        int standingOut = 0, stroke = 0, outline = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                standingOut += TrayIcon::contrast(pixel, bar) >= 3.0;
                const auto near = [&pixel](const QColor &colour) {
                    // The three channel differences are summed: 10 + 5 + 9 = 24 still counts as
                    // near, 10 + 5 + 10 does not.
                    return qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) + qAbs(pixel.blue() - colour.blue()) <= 24;
                };
                stroke += near(TrayIcon::outlinedStroke);
                outline += near(TrayIcon::outline);
            }
        }
        QVERIFY2(standingOut >= 40, qPrintable(QString::number(standingOut)));
        // Both colours must be there: the stroke shows on a dark bar, the outline on a light one.
        QVERIFY2(stroke >= 10 && outline >= 10, qPrintable(QStringLiteral("%1 stroke, %2 outline pixels").arg(stroke).arg(outline)));
    }

    void trayColourStandsOut_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::newRow("black") << QColor(Qt::black);
        QTest::newRow("dark grey") << QColor(0x30, 0x30, 0x30);
        QTest::newRow("mid grey") << QColor(0x80, 0x80, 0x80);
        QTest::newRow("light grey") << QColor(0xee, 0xee, 0xee);
        QTest::newRow("white") << QColor(Qt::white);
        QTest::newRow("deep blue") << QColor(0x10, 0x20, 0x60);
    }

    void trayColourStandsOut()
    {
        QFETCH(QColor, background);
        const QColor colour = TrayIcon::colourOn(background);
        // The background decides which end of the scale works: by the usual luminance formula, mid
        // grey 0x80 has about 3.9:1 with white but 5.3:1 with black.
        QVERIFY(TrayIcon::contrast(colour, background) >= 4.5);
        // Drawn in that colour whatever the palette says.
        const QImage image = TrayIcon::image(false, colour).pixmap(QSize(22, 16)).toImage();
        // The same pixel as in the 1x row of drawnAtTheDeviceResolution: fully opaque there, so
        // its colour is unblended.
        QCOMPARE(QColor(image.pixel(14, 8)).rgb(), colour.rgb());
    }

    void themedNameOnlyWhenInstalled()
    {
        const QString names[] = {TrayIcon::themeName(false), TrayIcon::themeName(true)};
        QCOMPARE(names[0], QStringLiteral("app.calmport.Calmport-symbolic"));
        QVERIFY(names[1].endsWith(QStringLiteral("-symbolic")));
        QTemporaryDir data;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        // The data folder is still empty here. The same call must give a name once the files are
        // copied, so this answer must not be remembered.
        QVERIFY(TrayIcon::image(false).name().isEmpty());
        // Installed where the data rules put them, from the icons in the source tree.
        const QString apps = data.path() + QStringLiteral("/icons/hicolor/symbolic/apps/");
        // QFile::copy does not create missing folders.
        QVERIFY(QDir().mkpath(apps));
        for (const QString &name : names)
            QVERIFY(QFile::copy(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/data/icons/") + name + QStringLiteral(".svg"),
                                apps + name + QStringLiteral(".svg")));
        // Collected while the variable still points to the temporary folder, and compared only
        // after it is put back.
        const QString shown[] = {TrayIcon::image(false).name(), TrayIcon::image(true).name()};
        // A mark in the tray's own colour goes as a picture: a host would draw the file instead.
        const QString coloured = TrayIcon::image(false, Qt::white).name();
        qputenv("XDG_DATA_HOME", saved);
        QCOMPARE(shown[0], names[0]);
        QCOMPARE(shown[1], names[1]);
        QVERIFY(coloured.isEmpty());
    }

    void pressedButtonsFillStronger_data()
    {
        QTest::addColumn<bool>("chip");
        QTest::addColumn<double>("idle");
        QTest::addColumn<double>("pressed");
        QTest::newRow("row button") << false << 0.07 << 0.14;
        QTest::newRow("chip") << true << 0.20 << 0.35;
    }

    void pressedButtonsFillStronger()
    {
        QFETCH(bool, chip);
        QFETCH(double, idle);
        QFETCH(double, pressed);
        std::unique_ptr<QAbstractButton> button;
        if (chip)
            button = std::make_unique<ChipButton>(QStringLiteral("Fix"), Brand::pink());
        else
            button = std::make_unique<RowButton>(QStringLiteral("Restart Bluetooth"));
        // The extra 40 pixels leave room beside the label, 20 at each end if it is centred, so the
        // probe 12 from the right edge meets only fill.
        button->resize(button->sizeHint().width() + 40, button->sizeHint().height());
        const auto fill = [&] {
            // QAbstractButton has no fillOpacity(), so the cast has to follow the same flag that
            // chose the class above.
            return chip ? static_cast<ChipButton *>(button.get())->fillOpacity() : static_cast<RowButton *>(button.get())->fillOpacity();
        };
        // A pixel of the fill, clear of the label.
        const QPoint probe(button->width() - 12, button->height() / 2);
        QCOMPARE(fill(), idle);
        const QColor idleColour = button->grab().toImage().pixelColor(probe);
        // Sets the pressed look alone, without a mouse event or a click.
        button->setDown(true);
        QCOMPARE(fill(), pressed);
        const QColor pressedColour = button->grab().toImage().pixelColor(probe);
        // More of the fill over the same light background: darker.
        QVERIFY(pressedColour.lightness() < idleColour.lightness());
        button->setDown(false);
        QCOMPARE(fill(), idle);
        // Releasing must bring back exactly the first colour, not just a lighter one.
        QCOMPARE(button->grab().toImage().pixelColor(probe), idleColour);
    }
};

QTEST_MAIN(TestVisualIdentity)
#include "test_visual_identity.moc"
