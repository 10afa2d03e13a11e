// The icons of the button strips: one set of line drawings on a 24-unit grid, all with one
// stroke, drawn from their vectors at whatever size and pixel ratio a button asks, in the
// button text's colour (greyed when disabled), so they stay sharp at any scale and follow the
// palette.
#pragma once

#include <QIcon>

namespace arkivo {

// The strip icon called name (a file of app/ui/icons without ".svg"); a null icon for a name
// the set does not hold.
QIcon StripIcon(const char* name);

}  // namespace arkivo
