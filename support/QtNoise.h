#pragma once

// Keeps two warnings of Qt's own start-up out of standard error, which is the
// service's journal: the offscreen platform's "This plugin does not support
// propagateSizeHints()" (it has no window manager to pass a window's size
// limits to) and "QStandardPaths: XDG_RUNTIME_DIR not set ..." (Qt looks for
// a Wayland socket there at start). Every other message goes on to the
// handler that was in place before.
void installQtNoiseFilter();
