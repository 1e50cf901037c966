#pragma once

#include <QFont>

// The font the program's windows are laid out for: Verdana, `pixels` pixels
// high and not scaled with the screen's resolution, as their pixel
// coordinates are. Where Verdana is not installed, the closest installed sans
// face (fontconfig's choice for a sans-serif Verdana) at the same pixel size.
QFont windowFont(int pixels);
