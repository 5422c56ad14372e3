#pragma once

namespace murmova {

// Makes assistive tools (screen readers, through Qt's accessibility bridge) see the kit's
// controls as what they are:
// - a slider reports its binding's value in the user's units (CVelCombiner::Report), the
//   text its field shows, and takes a value set by the tool through the binding, as a key
//   press would (CVelSlider::MoveAsUser);
// - a button is a push button, an indicator button a read-only check box that is checked
//   while lit (CVelButton::SetIndicator);
// - a field is an editable text as Qt's line edit reports it, its selection as it stands in
//   either direction, a text it is given committed through its binding (CVelEdit::CommitAsUser).
// Names, descriptions and "labelled by" relations are the widgets' own (accessibleName,
// accessibleDescription, a QLabel's buddy). Idempotent; the kit's controls call it when they
// are made. GUI thread only.
void InstallVelAccessibility();

}  // namespace murmova
