#pragma once

#include <glib-object.h>

typedef struct _GtkWidget GtkWidget;

namespace zezezir {

// Widgets of a kind that GTK or WebKit make as well as we do (windows, popovers), followed
// from the first time each one maps: nothing of ours runs when they are made.
namespace FirstMap {

// From now on `first` runs for every widget of `type` (a GtkWidget type) the first time it
// maps, before GTK's own map handler; each pair of type and function is set up once, later
// calls do nothing. For the life of the process. Main thread.
void follow(GType type, void (*first)(GtkWidget*));

} // namespace FirstMap

} // namespace zezezir
