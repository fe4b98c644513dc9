#pragma once

// Drives the program's window from a test running on its event loop: finds the window and its
// web views by name, and runs scripts in their pages.

#include <QString>
#include <QVariant>

class QQuickItem;
class QQuickWindow;

namespace WindowViews {

// The program's visible window; null before it shows.
QQuickWindow *window();
// A web view of the window by its object name; null before it opens.
QQuickItem *view(const char *name);
// Runs a script in a view's page (fails the test when the view is missing).
void runIn(const char *name, const QString &script);
// Pushes a message onto a page's queue (`queue` is the queue's script name).
void send(const char *viewName, const QString &queue, const QString &message);
// The value of a script in the local page (invalid when it gave none in 10 s).
QVariant evaluate(const QString &script);

} // namespace WindowViews
