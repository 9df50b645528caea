#pragma once

class QWidget;

// Controls placed at template rectangles keep at least the height their own
// font asks for (a taller desktop font, a fallback font for Cyrillic, a
// control in a font of its own): each direct child label, edit, button,
// check box and combo box of window that is lower than its size hint, or
// than the height its wrapped text needs, grows about its middle.
void FitHeights(QWidget* window);
