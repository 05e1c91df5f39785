#pragma once

namespace bildreigen {

// Makes the program's own widgets known to screen readers by what they are: the windows as windows, the
// image buttons as buttons that can be pressed, the picture boxes as pictures. Call once, after the application.
void installAccessibility();

} // namespace bildreigen
