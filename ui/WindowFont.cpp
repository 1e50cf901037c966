/*
 * Builds the Verdana window font at a fixed pixel height.
 */
#include "ui/WindowFont.h"

QFont windowFont(int pixels)
{
    QFont font(QStringLiteral("Verdana"));
    // Without Verdana installed, this hint steers substitution toward a sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}
