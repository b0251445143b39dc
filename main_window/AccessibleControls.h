// How assistive technology reads the window's own controls: the status bar as a status bar, the
// heading readout as the text its cells show. Qt's own controls read as they are.
#pragma once

// Qt keeps the first interface it makes for a control, so this comes before the window exists.
void InstallAccessibleControls();
