#pragma once
// Start and stop of the widget library.

namespace qcontrols {

// Registers the library's pictures under ":/qcontrols/" and maps the font families that the
// style sheets name ("Segoe UI", "Segoe UI Light") to DejaVu Sans; the sheets ask for the light
// face by weight. Call once the application object exists and qutils has started. Returns 1.
int init();
// Nothing to release; kept so that start-up and teardown stay symmetric.
void deinit();

} // namespace qcontrols
