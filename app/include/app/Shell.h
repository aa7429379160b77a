// Start-up rules of the application shell, kept apart from the widgets so
// they can be checked without a screen.
#pragma once

#include <QDir>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tarnvel::app {

// The main window: three quarters of the screen, centred.
QRect mainWindowGeometry(const QSize& screen);
// The box the splash image is scaled into (aspect kept).
QSize splashBound(const QSize& screen);
// The About dialog: a fifth of the screen wide, a tenth high.
QSize aboutSize(const QSize& screen);

// Log directories of the tabs, parents first.
QStringList logDirectories();
// Creates each missing log directory below `base`; existing ones are left
// alone. Returns the directories that could not be made.
QStringList ensureLogDirectories(const QDir& base);

// Looks for an entry named exactly `name` (case-sensitive, whatever the file
// system) in `dir`; returns its full path, or an empty string.
QString findHelpDocument(const QDir& dir, const QString& name);

}  // namespace tarnvel::app
