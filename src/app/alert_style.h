#pragma once

#include <QMessageBox>

namespace tolvane {

// Texts from outside (versions from the network, folder names) in an alert: never rich text.
void plainInformativeText(QMessageBox& box);

// Dresses an alert as the desktop draws one: the kind's icon, the message as a bold headline, and
// the informative text on lines as long as it asks for (up to a readable measure) rather than the
// narrow default that breaks words apart, and never so narrow that the window's title is cut.
void dressAlert(QMessageBox& box, QMessageBox::Icon icon);

}  // namespace tolvane
