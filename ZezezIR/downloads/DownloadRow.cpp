/*
 * Holds one download record for the list's model and draws it as a row. DownloadItem carries the
 * record and its queue place, and its signal tells a listener that both have been replaced.
 * DownloadRow keeps no record: show sets the widgets from the one it is given, so a row can be
 * reused for another download.
 */
#include "ZezezIR/downloads/DownloadRow.h"

#include "ObletCore/download/FileName.h"
#include "ZezezIR/downloads/DownloadText.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace zezezir {

using oblet::DlStatus;
using oblet::DlType;

Glib::RefPtr<DownloadItem> DownloadItem::create(oblet::Download d,
                                                std::optional<int> queuePosition) {
    // The constructor is private, so this is the way to make an item. The pointer takes over the
    // reference that new created and adds none.
    return Glib::make_refptr_for_instance(new DownloadItem(std::move(d), queuePosition));
}

// Naming the type to ObjectBase gives the class its own GObject type, which a class derived in C++
// needs for its own properties and signals.
DownloadItem::DownloadItem(oblet::Download d, std::optional<int> queuePosition)
    : Glib::ObjectBase(typeid(DownloadItem)), record(std::move(d)), position(queuePosition) {}

void DownloadItem::update(oblet::Download d, std::optional<int> queuePosition) {
    // Both fields are set before the signal goes out, because listeners read them back through
    // download() and queuePosition().
    record = std::move(d);
    position = queuePosition;
    changed.emit();
}

DownloadRow::DownloadRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10) {
    set_margin_start(6);
    set_margin_end(6);
    set_size_request(-1, 54);
    set_valign(Gtk::Align::CENTER);

    icon.set_pixel_size(32);
    icon.set_valign(Gtk::Align::CENTER);

    name.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    name.set_xalign(0);
    name.set_single_line_mode(true);
    name.set_markup("");
    status.set_ellipsize(Pango::EllipsizeMode::END);
    status.set_xalign(0);
    status.set_single_line_mode(true);
    status.add_css_class("caption");
    status.add_css_class("numeric");
    status.add_css_class("dim-label");
    bar.set_hexpand(true);

    column.set_spacing(2);
    column.set_hexpand(true);
    column.set_valign(Gtk::Align::CENTER);
    column.append(name);
    column.append(bar);
    column.append(status);

    button.set_has_frame(false);
    button.set_valign(Gtk::Align::CENTER);
    // Connected once and looks up the action at each press, so setAction can swap it without
    // touching the signal. Until one is set, a press does nothing.
    button.signal_clicked().connect([this] {
        if (action) {
            action();
        }
    });

    append(icon);
    append(column);
    append(button);
}

void DownloadRow::show(const oblet::Download& d, std::optional<int> queuePosition) {
    name.set_text(d.fileName);
    auto attributes = Pango::AttrList();
    auto weight = Pango::Attribute::create_attr_weight(Pango::Weight::MEDIUM);
    attributes.insert(weight);
    name.set_attributes(attributes);

    std::string extension = oblet::FileName::extensionOf(d.fileName);
    // The icon type is guessed from a made-up name with the same extension, such as "x.pdf", and
    // no content, so the file needn't exist yet. A name without an extension is looked up as
    // "x.data".
    const std::string probe = "x." + (extension.empty() ? std::string("data") : extension);
    gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, nullptr);
    GIcon* gicon = g_content_type_get_icon(type);
    gtk_image_set_from_gicon(icon.gobj(), gicon);
    // The image holds its own reference, so this one and the type string are released here.
    g_object_unref(gicon);
    g_free(type);

    status.set_text(DownloadText::statusLine(d, queuePosition, std::chrono::system_clock::now()));
    // Both branches undo the other's class, since the same row may show a failed record now and a
    // running one later.
    if (d.status == DlStatus::failed) {
        status.remove_css_class("dim-label");
        status.add_css_class("error");
    } else {
        status.remove_css_class("error");
        status.add_css_class("dim-label");
    }

    const bool finished = d.status == DlStatus::completed || d.status == DlStatus::failed;
    bar.set_visible(!finished);
    // Without a total there is no fraction to show, so the bar moves back and forth. A stream
    // takes the other branch even without a byte total; there 50 percent becomes 0.5.
    if (d.status == DlStatus::running && d.type == DlType::file && d.total < 1) {
        bar.pulse(); // each refresh moves it along
    } else {
        bar.set_fraction(d.percent() / 100.0);
    }

    const DownloadText::RowButton look = DownloadText::button(d.status);
    button.set_icon_name(look.icon);
    button.set_tooltip_text(look.tooltip);
    button.set_sensitive(look.action != DownloadText::RowAction::none);
}

} // namespace zezezir
