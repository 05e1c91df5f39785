#pragma once

#include <QByteArray>

// The colour profile of the screen pictures are shown on. Decodes for showing turn a picture's
// colours into it (Picture::fromFile); without one, into sRGB. Saved files stay in sRGB.
namespace bildreigen::screencolours {

// The screen's ICC profile as its bytes; empty for sRGB. Any thread may ask while another sets it.
QByteArray profile();
void setProfile(const QByteArray& icc);

} // namespace bildreigen::screencolours
