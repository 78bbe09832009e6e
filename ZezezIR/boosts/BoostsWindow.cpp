/*
 * Builds the Boost editor window and moves data between its widgets and the store. `editing` holds
 * the Boost the form was filled from, while the widgets hold what the user is typing. edit() fills
 * the form, and saving goes the other way, from the widgets through draft() to BoostInjector. Row
 * numbers double as indices into the store's list, so the rows are rebuilt after a change before
 * one is selected. The `selecting` flag keeps the window's own changes to the list from being
 * taken for the user's.
 */
#include "ZezezIR/boosts/BoostsWindow.h"

#include "ObletCore/library/Boosts.h"
#include "ZezezIR/app/AppWindow.h"
#include "ZezezIR/boosts/BoostForm.h"
#include "ZezezIR/boosts/BoostInjector.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/frame.h>
#include <gtkmm/listitem.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>

namespace zezezir {

namespace {

// Least width of the list column in pixels; extra width goes to the form, which is the column set
// to expand.
constexpr int kLeftWidth = 220;

std::string textOf(const Gtk::TextView& view) {
    return view.get_buffer()->get_text().raw();
}

// Replaces the text as one step that can't be undone: showing a Boost is no edit.
void setText(Gtk::TextView& view, const std::string& text) {
    // An irreversible action also drops the undo history, so Ctrl+Z after switching Boosts can't
    // bring the previous one's code into this form.
    auto buffer = view.get_buffer();
    buffer->begin_irreversible_action();
    buffer->set_text(text);
    buffer->end_irreversible_action();
}

} // namespace

// The static is a pointer, not the window itself, so no destructor runs at exit, when the toolkit
// may already be gone.
BoostsWindow& BoostsWindow::shared() {
    static auto* window = new BoostsWindow; // kept for the whole run, like its menu item
    return *window;
}

BoostsWindow::BoostsWindow() {
    set_title("Boosts");
    set_default_size(860, 560);
    // The widgets survive closing, so unsaved text is still in the form when show() is next called
    // without a site.
    set_hide_on_close(true);
    AppWindow::adopt(*this);
    build();
}

// Wraps a member text view in a titled, framed scroller. The box is managed, so the container it
// is appended to owns it, while the view stays a member of the window. The title is put into
// markup as it is, so it must hold no markup characters such as "<" or "&".
Gtk::Box& BoostsWindow::editor(const char* title, Gtk::TextView& view) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup(std::string("<b>") + title + "</b>");
    label->set_halign(Gtk::Align::START);
    view.set_monospace(true);
    // Long code lines stay whole and are reached with the horizontal scrollbar that the AUTOMATIC
    // policy below allows.
    view.set_wrap_mode(Gtk::WrapMode::NONE);
    view.set_left_margin(4);
    view.set_top_margin(2);
    view.get_buffer()->set_enable_undo(true);
    view.add_css_class("boost-code");
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scroller->set_child(view);
    scroller->set_vexpand(true);
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    frame->set_child(*scroller);
    frame->set_vexpand(true);
    box->append(*label);
    box->append(*frame);
    box->set_vexpand(true);
    return *box;
}

// Runs once, from the constructor: it adds a style provider and connects signals, so a second run
// would double them.
void BoostsWindow::build() {
    auto style = Gtk::CssProvider::create();
    style->load_from_data(".boost-code { font-family: monospace; font-size: 12pt; }"
                          ".boost-note { font-size: 11pt; }");
    // The provider counts for the whole display, so the two class names must not be reused in
    // other windows for something else.
    Gtk::StyleContext::add_provider_for_display(get_display(), style,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    rows = Gtk::StringList::create({});
    selection = Gtk::SingleSelection::create(rows);
    // Together these two settings let the list show no selected row, the state for a Boost that
    // isn't stored yet. With autoselect on, the model would pick a row by itself.
    selection->set_autoselect(false);
    selection->set_can_unselect(true);
    selection->signal_selection_changed().connect([this](guint, guint) { selectionChanged(); });
    auto factory = Gtk::SignalListItemFactory::create();
    // Setup makes the label once per row widget. GTK reuses those widgets for other items, so the
    // text is set in bind, which runs again for each new item.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_halign(Gtk::Align::START);
        label->set_ellipsize(Pango::EllipsizeMode::END);
        label->set_margin(6);
        item->set_child(*label);
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
        auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (label && text) {
            label->set_text(text->get_string());
        }
    });
    table.set_model(selection);
    table.set_factory(factory);
    table.add_css_class("navigation-sidebar");
    auto* listScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling, and with the labels' ellipsis, a long label is cut rather than
    // widening the column.
    listScroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    listScroller->set_child(table);
    listScroller->set_vexpand(true);
    listScroller->set_has_frame(true);

    auto* newButton = Gtk::make_managed<Gtk::Button>("New Boost");
    newButton->signal_clicked().connect([this] { newBoost(); });
    auto* deleteButton = Gtk::make_managed<Gtk::Button>("Delete");
    deleteButton->signal_clicked().connect([this] { deleteBoost(); });
    auto* listButtons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    listButtons->append(*newButton);
    listButtons->append(*deleteButton);

    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    left->set_size_request(kLeftWidth, -1);
    left->set_margin_top(10);
    left->set_margin_start(10);
    left->set_margin_bottom(10);
    left->append(*listScroller);
    left->append(*listButtons);

    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(6);
    grid->set_column_spacing(8);
    auto* siteLabel = Gtk::make_managed<Gtk::Label>("Site");
    auto* nameLabel = Gtk::make_managed<Gtk::Label>("Name");
    siteLabel->set_halign(Gtk::Align::END);
    nameLabel->set_halign(Gtk::Align::END);
    site.set_placeholder_text(std::string(BoostForm::kExampleSite) + " (and its subdomains)");
    site.set_hexpand(true);
    name.set_placeholder_text("Name (optional)");
    name.set_hexpand(true);
    grid->attach(*siteLabel, 0, 0);
    grid->attach(site, 1, 0);
    grid->attach(*nameLabel, 0, 1);
    grid->attach(name, 1, 1);

    auto* note = Gtk::make_managed<Gtk::Label>(
        "CSS is added to the site's pages before they show; JavaScript runs once each page "
        "has loaded. Saving reloads the site's open pages.");
    note->set_wrap(true);
    note->set_xalign(0);
    note->add_css_class("dim-label");
    note->add_css_class("boost-note");

    save.signal_clicked().connect([this] { saveBoost(); });
    save.add_css_class("suggested-action");
    status.add_css_class("dim-label");
    // A long status is shortened instead of raising the least width of the window.
    status.set_ellipsize(Pango::EllipsizeMode::END);
    auto* saveRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    saveRow->append(save);
    saveRow->append(status);

    auto* editors = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    editors->set_homogeneous(true); // the two editors always share the height evenly
    editors->set_vexpand(true);
    editors->append(editor("CSS", css));
    editors->append(editor("JavaScript", js));

    auto* right = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    right->set_hexpand(true);
    right->set_margin_top(10);
    right->set_margin_bottom(10);
    right->set_margin_start(14);
    right->set_margin_end(14);
    right->append(*grid);
    right->append(enabled);
    right->append(*editors);
    right->append(*note);
    right->append(*saveRow);

    auto* columns = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    columns->append(*left);
    columns->append(*right);
    set_child(*columns);

    // Ctrl+S saves from anywhere in the window, text views included.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::MANAGED);
    shortcuts->add_shortcut(Gtk::Shortcut::create(
        Gtk::ShortcutTrigger::parse_string("<Control>s"),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
            saveBoost();
            // True uses the key up even when saveBoost() refused the site or had nothing to save.
            return true;
        })));
    add_controller(shortcuts);
}

// A given site, or the first showing, fills the form from what choose() returns. Otherwise the
// form keeps what was typed and only the list is refreshed, to follow store changes made in the
// meantime.
void BoostsWindow::show(const std::optional<std::string>& siteText) {
    if (siteText || !editing) {
        edit(BoostForm::choose(oblet::Boosts::shared().all(), siteText, editing));
    } else {
        reloadRows();
        selectEdited();
    }
    present();
}

// `editing` is set before selectEdited() runs, since that looks up its id. The Boost need not be
// in the store: one that isn't yet simply leaves no row selected.
void BoostsWindow::edit(const oblet::Boost& boost) {
    editing = boost;
    site.set_text(boost.site);
    name.set_text(boost.name);
    enabled.set_active(boost.enabled);
    setText(css, boost.css);
    setText(js, boost.js);
    status.set_text(BoostForm::shownStatus(oblet::Boosts::shared().all(), boost));
    reloadRows();
    selectEdited();
}

std::optional<oblet::Boost> BoostsWindow::draft() const {
    if (!editing) {
        return std::nullopt;
    }
    // `editing` goes along so that what has no field in the form, such as the id, can come from
    // it. The values must keep this order: four of the five are strings, so swapping two would
    // still compile.
    return BoostForm::draft(*editing, {site.get_text().raw(), name.get_text().raw(), textOf(css),
                                       textOf(js), enabled.get_active()});
}

void BoostsWindow::saveBoost() {
    auto boost = draft();
    if (!boost) {
        return;
    }
    // A refused site returns before the store or `editing` is touched, so the text stays in the
    // form to be corrected.
    if (!BoostForm::acceptsSite(boost->site)) {
        status.set_text(BoostForm::enterSiteStatus());
        return;
    }
    BoostInjector::save(*boost);
    // The saved version becomes the base of the next draft. The widgets aren't refilled, which
    // keeps the cursor and the undo history.
    editing = *boost;
    status.set_text(BoostForm::savedStatus(boost->site));
    reloadRows();
    selectEdited();
}

// Nothing is stored yet: the blank Boost reaches the store only through saveBoost(), and choosing
// a row before that drops it.
void BoostsWindow::newBoost() {
    edit(oblet::Boosts::blank(""));
    site.grab_focus();
}

void BoostsWindow::deleteBoost() {
    if (!editing) {
        return;
    }
    BoostInjector::remove(editing->id);
    editing.reset();
    // choose() is given no current Boost, as the one just removed must not be picked again.
    edit(BoostForm::choose(oblet::Boosts::shared().all(), std::nullopt, std::nullopt));
}

// Puts the label of the store's Boost i into row i, the match that selectEdited() and
// selectionChanged() rely on. The selection may be lost on the way, so callers follow it with
// selectEdited().
void BoostsWindow::reloadRows() {
    std::vector<Glib::ustring> labels;
    for (const auto& boost : oblet::Boosts::shared().all()) {
        labels.emplace_back(BoostForm::rowLabel(boost));
    }
    // A selection change raised by the splice is the window's own doing; the flag makes
    // selectionChanged() ignore it, so the form isn't refilled halfway through.
    selecting = true;
    rows->splice(0, rows->get_n_items(), labels);
    selecting = false;
}

// Searches by id because a row's index can shift when Boosts are added or removed.
void BoostsWindow::selectEdited() {
    const auto index =
        editing ? BoostForm::indexOf(oblet::Boosts::shared().all(), editing->id) : std::nullopt;
    selecting = true;
    selection->set_selected(index ? guint(*index) : GTK_INVALID_LIST_POSITION);
    selecting = false;
}

// Runs for the user's clicks and for selectRow(). Choosing the Boost already in the form does
// nothing, which keeps its unsaved text.
void BoostsWindow::selectionChanged() {
    if (selecting) {
        return;
    }
    const auto& all = oblet::Boosts::shared().all();
    const guint index = selection->get_selected();
    // No selection reads as GTK_INVALID_LIST_POSITION, the largest guint, so the range test covers
    // it too: with 3 Boosts, 4294967295 < 3 is false.
    if (index < all.size() && (!editing || all[index].id != editing->id)) {
        edit(all[index]); // unsaved changes in the form go without a question
    }
}

// Reads the list's model rather than the store, so it gives the labels as of the last
// reloadRows().
std::vector<std::string> BoostsWindow::rowLabels() const {
    std::vector<std::string> out;
    for (guint i = 0; i < rows->get_n_items(); ++i) {
        out.push_back(rows->get_string(i).raw());
    }
    return out;
}

std::optional<std::size_t> BoostsWindow::selectedRow() const {
    const guint index = selection->get_selected();
    return index == GTK_INVALID_LIST_POSITION ? std::nullopt : std::optional<std::size_t>(index);
}

// `selecting` stays false here, so the change passes through selectionChanged() and fills the form
// as a click would.
void BoostsWindow::selectRow(std::size_t index) {
    selection->set_selected(guint(index));
}

} // namespace zezezir
