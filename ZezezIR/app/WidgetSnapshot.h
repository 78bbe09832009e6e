#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkTexture GdkTexture;

namespace zezezir {

// Renders a widget as it is on screen through its window's renderer; nullptr when it has
// no native surface yet or no size. The caller owns the texture (g_object_unref).
GdkTexture* snapshotWidget(GtkWidget* widget);

} // namespace zezezir
