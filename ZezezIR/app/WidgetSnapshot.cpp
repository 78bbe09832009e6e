/*
 * Draws a realized widget into a texture by recording its paintable as a render node and handing
 * that to the window's own renderer.
 */
#include "ZezezIR/app/WidgetSnapshot.h"

#include <gtk/gtk.h>

namespace zezezir {

GdkTexture* snapshotWidget(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native || !gtk_widget_get_realized(widget)) {
        return nullptr;
    }
    GskRenderer* renderer = gtk_native_get_renderer(native);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    if (!renderer || width <= 0 || height <= 0) {
        return nullptr;
    }
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    // No node comes back when nothing was drawn, so there is nothing to render.
    if (!node) {
        return nullptr;
    }
    // Explicit bounds make the texture the widget's size, even where the drawn content is smaller
    // or spills over.
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    return texture;
}

} // namespace zezezir
