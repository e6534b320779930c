// Keyboard support shared by every control of the window: a focus ring that
// is always visible, and Enter pressing the focused button.
//
// Fusion draws focus on push buttons only after a Tab and on tool buttons
// and flat buttons not at all, so focus that arrives by a dialog closing or by
// the window's activation would be invisible. The ring is painted over the
// focused control after it painted itself; a control that marks itself with
// kDrawsOwnFocus (fields and buttons whose style sheet shows focus, the
// segments of the mode switch) paints its own.
#pragma once

namespace ferro::ui {

// The property a control sets to true when it shows its focus itself.
inline constexpr const char* kDrawsOwnFocus = "ferroDrawsOwnFocus";

// Installs the ring and the Enter handling for the whole application, once;
// later calls do nothing.
void installKeyboardSupport();

// Makes the window that has the system's keyboard focus Qt's active window
// when Qt missed its activation (it ignores activations while a popup is
// open); installKeyboardSupport runs it after every popup closes.
void settleActivation();

}  // namespace ferro::ui
