/*
 * Paints the program's button glyphs and status-bar images with QPainter, with no image files.
 * Each motif function draws on a 16-unit grid into the painter it is handed and leaves its pen and
 * brush changed, so every step sets the pen and brush it needs. For glyphs, drawGlyphMotif picks
 * the motif, normalGlyph renders it scaled and inset on a transparent image, and disabledGlyph
 * turns that image into the greyed, embossed look; glyphPixmap and glyphIcon wrap the results.
 * StatusImageList paints its motifs once on white, and drawImageWhiteTransparent masks that white
 * out when drawing, caching each masked pixmap.
 */
#include "ui/Glyphs.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace {

// Every motif is drawn on a 16 × 16 grid; glyphs put it 1 pixel in from each
// edge of their 18 × 18 box, which leaves room for the embossed highlight.
constexpr qreal GlyphInset = (GlyphSize - StatusImageList::Size) / 2.0;

// White in a drawing that must stay visible in the image list, where pure
// white means transparent.
const QColor OffWhite(250, 250, 246);

// Round caps and joins, so stroke ends and corners come out rounded rather than square or mitred;
// the width defaults to one grid unit.
QPen outline(const QColor &colour, qreal width = 1.0)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The gradient runs along y only, with x fixed at 0, so every point of a row gets the same colour
// whatever its x; top and bottom are in the painter's current coordinates.
QLinearGradient verticalGradient(qreal top, qreal bottom, const QColor &upper, const QColor &lower)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, upper);
    gradient.setColorAt(1, lower);
    return gradient;
}

// A tube along path: a dark wide stroke under a lighter narrow one, so that a
// bent bar (the shackle of a padlock) has an outline of its own.
void strokeTube(QPainter &p, const QPainterPath &path, qreal width, const QColor &edge,
                const QColor &body)
{
    p.setBrush(Qt::NoBrush);
    // The edge pen is 1.6 wider, so 0.8 of it shows on each side of the body stroke drawn over it;
    // drawn in the other order, the edge would hide the body. Flat caps end both strokes squarely
    // at the path's ends.
    p.setPen(QPen(edge, width + 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(body, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(path);
}

void drawKey(QPainter &p)
{
    // Saved and restored because the translation and rotation below would otherwise carry over
    // into whatever the caller draws next.
    p.save();
    // A brass key lying diagonally, the bow at the top left.
    p.translate(5.0, 5.0);
    // After the 45° turn the key's +x axis points to the lower right: the shaft's tip, 12.6 from
    // the bow's centre, lands near (13.9, 13.9) on the grid, and the teeth, at positive y, hang
    // below the shaft.
    p.rotate(45);
    QPainterPath key;
    key.addEllipse(QPointF(0, 0), 3.9, 3.9);
    QPainterPath shaft;
    shaft.addRect(QRectF(3.0, -1.2, 9.6, 2.4));
    shaft.addRect(QRectF(8.4, 1.0, 1.5, 2.4));
    shaft.addRect(QRectF(10.9, 1.0, 1.7, 3.0));
    // Uniting the bow with the shaft and teeth gives one outline, so the pen draws no seams where
    // the pieces overlap; subtracting the hole then leaves a real opening through which the
    // background shows.
    key = key.united(shaft);
    QPainterPath hole;
    hole.addEllipse(QPointF(-0.7, 0), 1.6, 1.6);
    key = key.subtracted(hole);

    // The gradient is set in the rotated frame, so it runs along the key from the bow's upper left
    // towards the tip.
    QLinearGradient brass(-4, -4, 4, 4);
    brass.setColorAt(0, QColor(255, 230, 130));
    brass.setColorAt(0.5, QColor(232, 182, 40));
    brass.setColorAt(1, QColor(190, 135, 20));
    p.setBrush(brass);
    p.setPen(outline(QColor(110, 75, 5)));
    p.drawPath(key);
    p.restore();
}

void drawPadlock(QPainter &p, bool closed)
{
    // The shackle first, so the body covers its legs.
    QPainterPath shackle;
    // Closed: the arc starts at the left leg's top (5, 5), the current point, and sweeps -180°,
    // clockwise on screen, over the top to (11, 5); both legs end at y 8, inside the body whose
    // top is 7.5.
    if (closed) {
        shackle.moveTo(5.0, 8.0);
        shackle.lineTo(5.0, 5.0);
        shackle.arcTo(QRectF(5.0, 2.0, 6.0, 6.0), 180, -180);
        shackle.lineTo(11.0, 8.0);
    } else {
        // Lifted out of the body: the left leg stands well clear of it.
        shackle.moveTo(11.0, 8.0);
        // Open: the arc runs the other way, from the right leg's top at (11, 3.8)
        // counter-clockwise over the top to (5, 3.8), where the left leg ends, 3.7 above the body.
        shackle.lineTo(11.0, 3.8);
        shackle.arcTo(QRectF(5.0, 0.8, 6.0, 6.0), 0, 180);
    }
    strokeTube(p, shackle, 1.8, QColor(70, 72, 78), QColor(196, 200, 208));

    // The body spans x 2.5 to 13.5 and y 7.5 to 14.5, and its gradient runs over exactly that
    // height.
    const QRectF body(2.5, 7.5, 11.0, 7.0);
    p.setBrush(
        verticalGradient(body.top(), body.bottom(), QColor(255, 218, 100), QColor(200, 140, 20)));
    p.setPen(outline(QColor(110, 75, 5)));
    p.drawRoundedRect(body, 1.5, 1.5);

    // The keyhole.
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(8.0, 10.2), 1.25, 1.25);
    keyhole.addPolygon(QPolygonF(
        {QPointF(7.3, 10.4), QPointF(8.7, 10.4), QPointF(9.1, 12.9), QPointF(6.9, 12.9)}));
    keyhole.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 10));
    // simplified() merges the circle and the overlapping trapezoid into one outline; left as two
    // overlapping subpaths, the odd-even fill of a QPainterPath would leave their overlap
    // unfilled.
    p.drawPath(keyhole.simplified());
}

void drawBulb(QPainter &p, bool lit)
{
    // The glow circle, radius 8 about (8, 6), reaches from y -2 to 14, so its top is cut off by
    // the image edge; its alpha falls to 0 at the rim, so no hard edge shows.
    if (lit) {
        // A soft glow behind the glass.
        QRadialGradient glow(QPointF(8.0, 6.0), 8.0);
        glow.setColorAt(0, QColor(255, 236, 120, 200));
        glow.setColorAt(0.6, QColor(255, 220, 80, 90));
        glow.setColorAt(1, QColor(255, 220, 80, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QPointF(8.0, 6.0), 8.0, 8.0);
    }

    QPainterPath glass;
    glass.addEllipse(QPointF(8.0, 5.8), 4.9, 4.9);
    QPainterPath neck;
    neck.addPolygon(QPolygonF(
        {QPointF(4.6, 8.8), QPointF(11.4, 8.8), QPointF(10.3, 11.2), QPointF(5.7, 11.2)}));
    neck.closeSubpath();
    // The glass disc and the tapering neck become one outline, with no pen line between them.
    glass = glass.united(neck);

    // The gradient's centre sits up and left of the glass's centre (8, 5.8), so the brightest part
    // is a highlight at the upper left.
    QRadialGradient fill(QPointF(6.6, 4.2), 7.0);
    if (lit) {
        fill.setColorAt(0, QColor(255, 255, 215));
        fill.setColorAt(0.5, QColor(255, 232, 80));
        fill.setColorAt(1, QColor(245, 190, 10));
        p.setPen(outline(QColor(165, 110, 0)));
    } else {
        fill.setColorAt(0, QColor(245, 245, 245));
        fill.setColorAt(0.6, QColor(212, 214, 218));
        fill.setColorAt(1, QColor(160, 164, 170));
        p.setPen(outline(QColor(100, 102, 108)));
    }
    p.setBrush(fill);
    p.drawPath(glass);

    // The filament.
    QPainterPath filament;
    filament.moveTo(7.0, 10.8);
    filament.lineTo(7.0, 8.2);
    filament.lineTo(7.5, 7.0);
    filament.lineTo(8.0, 8.0);
    filament.lineTo(8.5, 7.0);
    filament.lineTo(9.0, 8.2);
    filament.lineTo(9.0, 10.8);
    p.setBrush(Qt::NoBrush);
    p.setPen(outline(lit ? QColor(225, 120, 0) : QColor(100, 100, 106), 0.9));
    p.drawPath(filament);

    // The screw base and its contact.
    const QRectF base(5.5, 11.2, 5.0, 3.2);
    p.setPen(outline(QColor(70, 72, 78)));
    p.setBrush(
        verticalGradient(base.top(), base.bottom(), QColor(205, 208, 214), QColor(140, 144, 150)));
    p.drawRect(base);
    // One line across the base marks the screw thread; the small rounded bar below the base's
    // bottom edge at 14.4 is the contact.
    p.drawLine(QPointF(5.5, 12.8), QPointF(10.5, 12.8));
    p.setBrush(QColor(70, 72, 78));
    p.drawRoundedRect(QRectF(6.8, 14.4, 2.4, 1.1), 0.5, 0.5);
}

// light, colour and dark are the glass gradient's stops at 0, 0.55 and 1, so one function draws
// the red, yellow and green lamps.
void drawLamp(QPainter &p, const QColor &light, const QColor &colour, const QColor &dark)
{
    // A round signal lamp in a dark bezel, lit from the upper left.
    p.setPen(Qt::NoPen);
    p.setBrush(verticalGradient(1.0, 15.0, QColor(150, 152, 158), QColor(60, 62, 68)));
    // The bezel has radius 7, and its vertical gradient spans exactly its diameter, from y 1 to
    // 15.
    p.drawEllipse(QPointF(8.0, 8.0), 7.0, 7.0);

    // The focal point (6.0, 5.4) lies off the centre (6.6, 6.2), which pushes the light stop
    // further towards the upper left.
    QRadialGradient glass(QPointF(6.6, 6.2), 6.4, QPointF(6.0, 5.4));
    glass.setColorAt(0, light);
    glass.setColorAt(0.55, colour);
    glass.setColorAt(1, dark);
    p.setBrush(glass);
    p.setPen(outline(dark.darker(150), 0.8));
    p.drawEllipse(QPointF(8.0, 8.0), 5.4, 5.4);

    // A gloss spot, kept short of pure white.
    QRadialGradient gloss(QPointF(6.3, 5.6), 2.4);
    // 252 rather than 255 because drawImageWhiteTransparent removes pure white pixels from the
    // status images.
    gloss.setColorAt(0, QColor(252, 252, 252, 230));
    gloss.setColorAt(1, QColor(252, 252, 252, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(QPointF(6.3, 5.6), 2.4, 2.0);
}

void drawDoor(QPainter &p)
{
    // The door frame with daylight in the opening.
    const QRectF frame(1.5, 1.5, 8.5, 13.0);
    // The frame gets the daylight gradient; the leaf drawn next covers its left part.
    p.setPen(outline(QColor(70, 45, 20)));
    p.setBrush(verticalGradient(frame.top(), frame.bottom(), QColor(255, 246, 190),
                                QColor(250, 215, 110)));
    p.drawRect(frame);

    // The leaf swung open towards the viewer, hinged on the left.
    const QPolygonF leaf(
        {QPointF(1.5, 1.5), QPointF(6.5, 3.0), QPointF(6.5, 15.5), QPointF(1.5, 14.5)});
    // Horizontal gradient from the hinge side at x 1.5 to the leaf's free edge at 6.5, lighter at
    // the hinge.
    QLinearGradient wood(1.5, 0, 6.5, 0);
    wood.setColorAt(0, QColor(170, 100, 45));
    wood.setColorAt(1, QColor(120, 65, 25));
    p.setBrush(wood);
    // The leaf's lower free corner at y 15.5 lies below the frame's bottom at 14.5, and its upper
    // one at 3.0 below the frame's top at 1.5.
    p.drawPolygon(leaf);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 215, 90));
    p.drawEllipse(QPointF(5.3, 9.0), 0.8, 0.8);

    // The way out.
    QPainterPath arrow;
    // The arrow starts at x 8 inside the opening, and its tip at 15.5 passes the frame's right
    // edge at 10.
    arrow.moveTo(8.0, 7.2);
    arrow.lineTo(11.5, 7.2);
    arrow.lineTo(11.5, 4.8);
    arrow.lineTo(15.5, 8.5);
    arrow.lineTo(11.5, 12.2);
    arrow.lineTo(11.5, 9.8);
    arrow.lineTo(8.0, 9.8);
    arrow.closeSubpath();
    p.setPen(outline(QColor(20, 100, 30)));
    p.setBrush(verticalGradient(4.8, 12.2, QColor(120, 220, 110), QColor(40, 150, 50)));
    p.drawPath(arrow);
}

void drawTools(QPainter &p)
{
    const QColor steelEdge(55, 58, 66);
    // The steel gradient is set in local units from -3.5 to 3.5 and reused after each rotation, so
    // it runs across each tool's width rather than down the box.
    QLinearGradient steel(0, -3.5, 0, 3.5);
    steel.setColorAt(0, QColor(235, 237, 242));
    steel.setColorAt(1, QColor(135, 140, 150));

    // A screwdriver from the upper left, its handle at the lower right.
    p.save();
    p.translate(8.0, 8.0);
    // Rotated 45°, the blade's -x end points to the upper left and the handle, from x 1 to 8, to
    // the lower right.
    p.rotate(45);
    p.setPen(outline(steelEdge));
    p.setBrush(steel);
    p.drawRect(QRectF(-7.5, -0.7, 8.5, 1.4));
    QLinearGradient handle(0, -2, 0, 2);
    handle.setColorAt(0, QColor(255, 110, 90));
    handle.setColorAt(1, QColor(180, 20, 20));
    p.setBrush(handle);
    p.setPen(outline(QColor(100, 10, 10)));
    p.drawRoundedRect(QRectF(1.0, -2.0, 7.0, 4.0), 1.6, 1.6);
    p.restore();

    // A spanner across it from the lower left, its open jaw at the upper right.
    p.save();
    p.translate(8.0, 8.0);
    // Rotated -45°, the shaft's -x end points to the lower left and the head, centred at x 4.2, to
    // the upper right.
    p.rotate(-45);
    QPainterPath spanner;
    spanner.addRoundedRect(QRectF(-8.2, -1.5, 10.0, 3.0), 1.4, 1.4);
    spanner.addEllipse(QPointF(4.2, 0), 3.7, 3.7);
    // The rounded shaft and the head circle overlap between x 0.5 and 1.8, so they are merged
    // first; subtracting the slot from x 3.6, which runs past the circle's edge at 7.9, then opens
    // the jaw.
    spanner = spanner.simplified();
    QPainterPath jaw;
    jaw.addRect(QRectF(3.6, -1.4, 5.0, 2.8));
    spanner = spanner.subtracted(jaw);
    p.setBrush(steel);
    p.setPen(outline(steelEdge));
    p.drawPath(spanner);
    p.restore();
}

void drawBook(QPainter &p)
{
    // The page block shows under the cover.
    p.setPen(outline(QColor(90, 90, 90)));
    // The cover, ending at y 13.5, leaves the bottom 1.5 units of the page block, which reaches
    // 15, in view.
    p.setBrush(OffWhite);
    p.drawRoundedRect(QRectF(3.5, 11.5, 10.5, 3.5), 0.8, 0.8);

    const QRectF cover(2.5, 1.0, 11.5, 12.5);
    QLinearGradient blue(cover.topLeft(), cover.bottomRight());
    blue.setColorAt(0, QColor(90, 150, 240));
    blue.setColorAt(1, QColor(25, 75, 175));
    p.setPen(outline(QColor(15, 40, 100)));
    p.setBrush(blue);
    p.drawRoundedRect(cover, 1.2, 1.2);
    // The spine.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(15, 50, 130));
    // The spine strip sits half a unit inside the cover's left and top edges.
    p.drawRect(QRectF(3.0, 1.5, 1.5, 11.5));

    // The question mark.
    QPainterPath question;
    question.moveTo(6.8, 5.2);
    // Two cubic curves: the hook over the top, then the bend down to the stem's end at (9.1, 8.9);
    // the dot at (9.1, 11.0) is a separate filled circle below it.
    question.cubicTo(6.8, 2.6, 11.4, 2.6, 11.4, 5.2);
    question.cubicTo(11.4, 6.9, 9.1, 7.0, 9.1, 8.9);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 240, 120), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(question);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 120));
    p.drawEllipse(QPointF(9.1, 11.0), 1.0, 1.0);
}

// Eight vertices alternate between the outer and inner radius at 45° steps, starting at -90°,
// straight up on screen. With outer 4.2, i = 0 gives the top tip 4.2 above the centre, i = 1 an
// inner vertex to the upper right, i = 2 the right tip, and so on round to four tips.
QPolygonF sparkPolygon(const QPointF &centre, qreal outer, qreal inner)
{
    // A four-pointed star.
    QPolygonF star;
    for (int i = 0; i < 8; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal angle = i * std::numbers::pi / 4.0 - std::numbers::pi / 2.0;
        star << centre + QPointF(r * std::cos(angle), r * std::sin(angle));
    }
    return star;
}

void drawCard(QPainter &p)
{
    const QRectF card(0.5, 4.5, 12.5, 10.0);
    p.setPen(outline(QColor(85, 90, 100)));
    p.setBrush(
        verticalGradient(card.top(), card.bottom(), QColor(255, 255, 255), QColor(220, 228, 240)));
    p.drawRoundedRect(card, 1.2, 1.2);

    // Lines of writing.
    p.setPen(outline(QColor(60, 100, 170), 1.2));
    p.drawLine(QPointF(2.8, 8.0), QPointF(8.0, 8.0));
    p.setPen(outline(QColor(130, 140, 155), 1.0));
    p.drawLine(QPointF(2.8, 10.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(2.8, 12.6), QPointF(9.0, 12.6));

    // The spark over the upper right corner.
    p.setPen(outline(QColor(170, 110, 0)));
    QRadialGradient gold(QPointF(12.2, 4.0), 4.2);
    gold.setColorAt(0, QColor(255, 255, 200));
    gold.setColorAt(0.4, QColor(255, 225, 60));
    gold.setColorAt(1, QColor(245, 170, 0));
    p.setBrush(gold);
    // The spark's tips reach x 16.4 and y -0.2 on the grid; with the glyph's 1-unit inset that is
    // 17.4 and 0.8, still inside the 18-unit box.
    p.drawPolygon(sparkPolygon(QPointF(12.2, 4.0), 4.2, 1.3));
}

void drawFilmStrip(QPainter &p)
{
    const QRectF strip(0.5, 2.5, 15.0, 11.0);
    p.setPen(outline(QColor(20, 20, 24)));
    p.setBrush(QColor(48, 48, 54));
    p.drawRect(strip);

    // Sprocket holes along both edges.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 235, 235));
    // Holes start at x 1.6, 4.6, 7.6, 10.6 and 13.6: five per edge, the last ending at 15.2,
    // inside the strip's right edge at 15.5.
    for (qreal x = 1.6; x < 15.0; x += 3.0) {
        p.drawRect(QRectF(x, 3.5, 1.6, 1.4));
        p.drawRect(QRectF(x, 11.1, 1.6, 1.4));
    }

    // Two frames with a picture in each.
    for (qreal x : {1.8, 8.6}) {
        // Frames run from x 1.8 to 7.4 and 8.6 to 14.2; each gets a sky gradient spanning its own
        // height and a green hill from its bottom-left to its bottom-right corner.
        const QRectF frame(x, 5.8, 5.6, 4.4);
        QLinearGradient sky(0, frame.top(), 0, frame.bottom());
        sky.setColorAt(0, QColor(150, 205, 255));
        sky.setColorAt(1, QColor(80, 150, 230));
        p.setBrush(sky);
        p.drawRect(frame);
        p.setBrush(QColor(70, 160, 70));
        p.drawPolygon(QPolygonF({frame.bottomLeft(), QPointF(x + 2.0, frame.top() + 2.0),
                                 QPointF(x + 3.4, frame.top() + 3.2),
                                 QPointF(x + 4.4, frame.top() + 2.4), frame.bottomRight()}));
    }
}

// The configuration dialog's motifs: plain shapes in green for what adds or
// grants, red for what removes or revokes.
const QColor Green(0x20, 0xA0, 0x30);
const QColor DarkGreen(0x10, 0x60, 0x18);
const QColor Red(0xD8, 0x20, 0x20);
const QColor DarkRed(0x80, 0x10, 0x10);

void drawPlus(QPainter &p)
{
    QPainterPath upright;
    upright.addRect(6, 1, 4, 14);
    QPainterPath across;
    across.addRect(1, 6, 14, 4);
    p.setPen(QPen(DarkGreen, 1));
    p.setBrush(Green);
    // Uniting the two bars gives a single cross outline, so the pen does not draw the bars' edges
    // across the middle.
    p.drawPath(upright.united(across));
}

void drawMinus(QPainter &p)
{
    p.setPen(QPen(DarkRed, 1));
    p.setBrush(Red);
    // The bar spans y 5.5 to 10.5, centred on the grid's middle at 8.
    p.drawRect(QRectF(1, 5.5, 14, 5));
}

// A broad arrow across the box, pointing right or left.
void drawArrow(QPainter &p, bool right, const QColor &fill, const QColor &edge)
{
    // Drawn pointing right; for left each x becomes 16 - x, StatusImageList::Size being the grid
    // width, so the tip at (16, 8) moves to (0, 8).
    QPolygonF arrow {{0, 5.5}, {8, 5.5}, {8, 1}, {16, 8}, {8, 15}, {8, 10.5}, {0, 10.5}};
    if (!right) {
        for (QPointF &point : arrow)
            point.setX(StatusImageList::Size - point.x());
    }
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawPolygon(arrow);
}

void drawFloppy(QPainter &p, const QRectF &body)
{
    // All parts are in sixteenths of the body's width, so the proportions hold at any size: Save's
    // 15-unit body gives a unit of 0.9375, SaveExit's 12.5 gives 0.78125. The body is treated as
    // square; its height is never read.
    const qreal unit = body.width() / 16.0;
    p.setPen(QPen(QColor(0x10, 0x20, 0x50), 1));
    p.setBrush(QColor(0x28, 0x48, 0xA0));
    p.drawRect(body);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The white label in the upper part; then the grey shutter, which reaches the body's bottom
    // edge at 16 units, and the dark slot inside it.
    p.drawRect(QRectF(body.left() + 3 * unit, body.top() + 1 * unit, 10 * unit, 6 * unit));
    p.setBrush(QColor(0xC8, 0xC8, 0xC8));
    p.drawRect(QRectF(body.left() + 4 * unit, body.top() + 10 * unit, 8 * unit, 6 * unit));
    p.setBrush(QColor(0x28, 0x48, 0xA0));
    p.drawRect(QRectF(body.left() + 6 * unit, body.top() + 11 * unit, 2 * unit, 4 * unit));
}

void drawFloppyWithTick(QPainter &p)
{
    drawFloppy(p, QRectF(0.5, 0.5, 12.5, 12.5));
    QPainterPath tick;
    tick.moveTo(6.5, 11.5);
    tick.lineTo(9.5, 14.5);
    tick.lineTo(15.0, 7.0);
    p.setBrush(Qt::NoBrush);
    // A wider white stroke under the green one outlines the tick where it crosses the disk's blue.
    p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(Green, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

void drawCross(QPainter &p)
{
    p.setPen(QPen(Red, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 2.5), QPointF(2.5, 13.5));
}

// Maps each Glyph to its motif; the painter is expected to be set to the 16-unit grid already, as
// normalGlyph does.
void drawGlyphMotif(QPainter &p, Glyph glyph)
{
    switch (glyph) {
    case Glyph::Exit:
        drawDoor(p);
        break;
    case Glyph::Pswd:
        drawKey(p);
        break;
    case Glyph::Cfg:
        drawTools(p);
        break;
    case Glyph::Open:
        drawPadlock(p, false);
        break;
    case Glyph::Close:
        drawPadlock(p, true);
        break;
    case Glyph::Help:
        drawBook(p);
        break;
    case Glyph::About:
        drawCard(p);
        break;
    case Glyph::Test:
        drawFilmStrip(p);
        break;
    case Glyph::New:
        drawPlus(p);
        break;
    case Glyph::Out:
        drawMinus(p);
        break;
    case Glyph::To:
        drawArrow(p, true, Green, DarkGreen);
        break;
    case Glyph::From:
        drawArrow(p, false, Red, DarkRed);
        break;
    case Glyph::Save:
        drawFloppy(p, QRectF(0.5, 0.5, 15, 15));
        break;
    case Glyph::SaveExit:
        drawFloppyWithTick(p);
        break;
    case Glyph::Cancel:
        drawCross(p);
        break;
    }
}

QImage normalGlyph(Glyph glyph, qreal dpr)
{
    // side is the box in device pixels: GlyphSize 18 at dpr 1.5 gives 27. Scaling first puts the
    // following translate and all motif coordinates in logical units, so the 1-unit inset becomes
    // dpr pixels.
    const int side = qRound(GlyphSize * dpr);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so it is cleared to transparent before anything is
    // drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    p.translate(GlyphInset, GlyphInset);
    drawGlyphMotif(p, glyph);
    return image;
}

// The disabled look: the drawing in soft greys, with a white copy of its
// outline one pixel down and right, as if pressed into the button.
QImage disabledGlyph(const QImage &normal, qreal dpr)
{
    QImage grey(normal.size(), QImage::Format_ARGB32);
    QImage highlight(normal.size(), QImage::Format_ARGB32);
    // A non-premultiplied copy, so qGray reads a half-transparent edge pixel's own colour rather
    // than one darkened by its alpha.
    const QImage source = normal.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(grey.scanLine(y));
        QRgb *light = reinterpret_cast<QRgb *>(highlight.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int alpha = qAlpha(in[x]);
            // Greys are squeezed into 112 to 212: black gives 112, white 112 + 255 × 100 / 255 =
            // 212, so nothing turns black or pure white. Each pixel keeps its alpha, and the
            // highlight copy is white with the same alpha, a silhouette of the drawing.
            const int level = 112 + qGray(in[x]) * 100 / 255;
            out[x] = qRgba(level, level, level, alpha);
            light[x] = qRgba(255, 255, 255, alpha);
        }
    }

    QImage result(normal.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter p(&result);
    // One logical pixel down and right, at least one device pixel: dpr 2 shifts by 2, dpr 1.25
    // rounds to 1. The highlight goes first so the grey drawing covers it except along its lower
    // right.
    const int offset = qMax(1, qRound(dpr));
    p.drawImage(offset, offset, highlight);
    p.drawImage(0, 0, grey);
    return result;
}

} // namespace

QPixmap glyphPixmap(Glyph glyph, bool enabled, qreal devicePixelRatio)
{
    // Ratios below 1 are raised to 1, so the image is never smaller than GlyphSize pixels.
    const qreal dpr = qMax<qreal>(1.0, devicePixelRatio);
    QImage image = normalGlyph(glyph, dpr);
    // The disabled look is derived from the normal rendering at the same ratio.
    if (!enabled)
        image = disabledGlyph(image, dpr);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Marking the ratio makes the pixmap's logical size GlyphSize again, whatever its pixel size.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QIcon glyphIcon(Glyph glyph)
{
    QIcon icon;
    // Four pixmaps, each look at 1× and 2×, so the icon can supply the sharper one on a
    // high-density screen.
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(glyphPixmap(glyph, true, dpr), QIcon::Normal);
        icon.addPixmap(glyphPixmap(glyph, false, dpr), QIcon::Disabled);
    }
    return icon;
}

StatusImageList::StatusImageList()
{
    // Images are opaque RGB32 filled white, and the motifs draw straight on their 16-unit grid
    // with no inset, the image being exactly Size. The index runs in StatusImage order, and each
    // value from 0 to Count - 1 has its case.
    for (int index = 0; index < Count; ++index) {
        QImage image(Size, Size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        switch (index) {
        case ImageKey:
            drawKey(p);
            break;
        case ImageOpenPadlock:
            drawPadlock(p, false);
            break;
        case ImageClosedPadlock:
            drawPadlock(p, true);
            break;
        case ImageUnlitBulb:
            drawBulb(p, false);
            break;
        case ImageLitBulb:
            drawBulb(p, true);
            break;
        case ImageRedLamp:
            drawLamp(p, QColor(255, 150, 140), QColor(225, 30, 25), QColor(130, 0, 0));
            break;
        case ImageYellowLamp:
            drawLamp(p, QColor(255, 250, 170), QColor(250, 205, 0), QColor(175, 130, 0));
            break;
        case ImageGreenLamp:
            drawLamp(p, QColor(170, 250, 160), QColor(35, 180, 45), QColor(10, 95, 20));
            break;
        }
        // Painting is ended before the image is stored, so the stored image holds the finished
        // drawing.
        p.end();
        images[index] = image;
    }
}

QImage StatusImageList::image(int index) const
{
    // An out-of-range index gives a null QImage, which drawImageWhiteTransparent skips.
    if (index < 0 || index >= Count)
        return QImage();
    return images[index];
}

void drawImageWhiteTransparent(QPainter &canvas, const QPoint &topLeft, const QImage &image)
{
    if (image.isNull())
        return;
    // Each image is masked once: the status bar draws the same few images
    // again and again.
    const QString key = QStringLiteral("hollvan-white-transparent-%1").arg(image.cacheKey());
    // The key is built from the image's cacheKey, which an image shares with its unmodified
    // copies, so every copy returned by StatusImageList::image finds the same entry.
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap::fromImage(image);
        // With its default mode the mask hides the pixels of the given colour, so exactly the pure
        // white ones become transparent. The cache may drop the entry at any time, and it is then
        // rebuilt on the next call.
        pixmap.setMask(pixmap.createMaskFromColor(Qt::white));
        QPixmapCache::insert(key, pixmap);
    }
    canvas.drawPixmap(topLeft, pixmap);
}
