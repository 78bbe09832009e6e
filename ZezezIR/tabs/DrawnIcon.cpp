/*
 * Registers a GObject type at run time that is both a GdkPaintable and a GtkSymbolicPaintable, so
 * a drawing closure can be shown where GTK takes a paintable. make() creates an instance that owns
 * the closure, and both snapshot entry points end in paint(), which scales a cairo context and
 * runs it. The path and text helpers work in the same unscaled units as the closure.
 */
#include "ZezezIR/tabs/DrawnIcon.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <numbers>

namespace zezezir::DrawnIcon {

namespace {

// GObject allocates this by size and runs no C++ constructor, so the closure is held by pointer:
// made in make(), deleted in finalize(). `parent` has to stay first for the casts to and from
// GObject to hold.
struct Icon {
    GObject parent;
    int side;
    Draw* draw; // owned
};

struct IconClass {
    GObjectClass parent;
};

GType iconType();

Icon* asIcon(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, iconType(), Icon);
}

void paint(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height,
           const GdkRGBA& foreground) {
    Icon* icon = asIcon(paintable);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    cairo_t* cr = gtk_snapshot_append_cairo(GTK_SNAPSHOT(snapshot), &bounds);
    // Maps the closure's units to the size shown: a side of 16 shown at 32 x 32 scales by 2. The
    // axes scale separately, so an oblong size stretches the drawing.
    cairo_scale(cr, width / icon->side, height / icon->side);
    (*icon->draw)(cr, foreground);
    cairo_destroy(cr);
}

void snapshotPlain(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    paint(paintable, snapshot, width, height, GdkRGBA{0, 0, 0, 1});
}

void snapshotSymbolic(GtkSymbolicPaintable* paintable, GdkSnapshot* snapshot, double width,
                      double height, const GdkRGBA* colors, gsize count) {
    paint(GDK_PAINTABLE(paintable), snapshot, width, height,
          count > 0 ? colors[0] : GdkRGBA{0, 0, 0, 1});
}

int intrinsicSide(GdkPaintable* paintable) {
    return asIcon(paintable)->side;
}

void initPaintable(gpointer interface, gpointer) {
    auto* iface = static_cast<GdkPaintableInterface*>(interface);
    iface->snapshot = snapshotPlain;
    iface->get_intrinsic_width = intrinsicSide;
    iface->get_intrinsic_height = intrinsicSide;
}

void initSymbolic(gpointer interface, gpointer) {
    auto* iface = static_cast<GtkSymbolicPaintableInterface*>(interface);
    iface->snapshot_symbolic = snapshotSymbolic;
}

void finalize(GObject* object) {
    delete asIcon(object)->draw;
    // Chaining up comes last because the parent's finalize tears down the object itself. The
    // lookup starts from the instance's class, which relies on no type deriving from this one.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
}

GType iconType() {
    // A type name can be registered just once per process; the static's initialiser guarantees
    // that, even with several first callers.
    static GType type = [] {
        GType made =
            g_type_register_static_simple(G_TYPE_OBJECT, "ZezezirDrawnIcon", sizeof(IconClass),
                                          classInit, sizeof(Icon), nullptr, GTypeFlags(0));
        const GInterfaceInfo paintable{initPaintable, nullptr, nullptr};
        g_type_add_interface_static(made, GDK_TYPE_PAINTABLE, &paintable);
        // Symbolic: GTK hands over the foreground colour of the widget that shows it.
        const GInterfaceInfo symbolic{initSymbolic, nullptr, nullptr};
        g_type_add_interface_static(made, GTK_TYPE_SYMBOLIC_PAINTABLE, &symbolic);
        return made;
    }();
    return type;
}

} // namespace

GRef<GdkPaintable> make(int side, Draw draw) {
    auto* icon = static_cast<Icon*>(g_object_new(iconType(), nullptr));
    icon->side = side;
    icon->draw = new Draw(std::move(draw));
    return GRef<GdkPaintable>::adopt(GDK_PAINTABLE(icon));
}

void roundedSquare(cairo_t* cr, double x, double y, double side, double radius) {
    const double end = x + side, bottom = y + side;
    // Without a new sub-path, cairo would join the current point to the first arc with a line. The
    // arcs run from the top right round to the top left, and closing the path adds the top edge.
    cairo_new_sub_path(cr);
    cairo_arc(cr, end - radius, y + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, end - radius, bottom - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + radius, bottom - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

void centredText(cairo_t* cr, int side, const char* text, double size) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    // An absolute size is in Pango units of the drawing space, not in points that depend on the
    // screen's resolution: 10 becomes 10 * 1024.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle ink{}, logical{};
    pango_layout_get_extents(layout, &ink, &logical);
    const double width = double(logical.width) / PANGO_SCALE;
    const double height = double(logical.height) / PANGO_SCALE;
    // The logical box is centred, not the ink: text 20 wide in a side of 32 starts at x = 6.
    cairo_move_to(cr, (side - width) / 2, (side - height) / 2);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

} // namespace zezezir::DrawnIcon
