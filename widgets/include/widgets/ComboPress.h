// Combo boxes whose text is a read-only line edit: a press on that text acts
// as a press on the box (the box's event filters see it) and opens the list,
// as a press anywhere on a plain combo box does.
#pragma once

#include <QComboBox>
#include <QEvent>

namespace tarnvel::widgets {

// Call from the combo box's eventFilter for its line edit; true when handled.
bool forwardLineEditPress(QComboBox* box, QObject* watched, QEvent* event);

}  // namespace tarnvel::widgets