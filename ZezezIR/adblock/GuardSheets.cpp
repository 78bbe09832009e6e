// The site guards' sheets: the leave-site question and the sign-in form. Their decisions
// live in RedirectGuard.cpp and HttpAuth.cpp; this file only shows and answers.
#include "ZezezIR/adblock/HttpAuth.h"
#include "ZezezIR/adblock/RedirectGuard.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/downloads/Alert.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/passwordentry.h>
#include <webkit/webkit.h>

namespace zezezir {

// Shows the leave-site question without blocking and hands the choice to answered once the alert
// closes. When sheet returns no texts, nothing is shown, and neither answered nor open is called
// from here.
void RedirectGuard::ask(const std::optional<std::string>& source, const std::string& target,
                        const std::shared_ptr<Tab>& tab, Gtk::Window* window, bool isPrivate,
                        std::function<void()> open) {
    auto texts = sheet(source, target);
    if (!texts) {
        return;
    }
    dialogOpen = true;
    Alert alert;
    alert.message = texts->message;
    alert.detail = texts->detail;
    alert.buttons = {"Open", "Stay", "Always Allow"};
    // The alert may outlive its tab, so its callback holds the tab weakly; if the tab is gone by
    // then, the flag is still cleared but the answer is dropped.
    std::weak_ptr<Tab> weakTab = tab;
    alert.show(window, [weakTab, source, target, isPrivate, open](int button, const std::string&) {
        dialogOpen = false;
        // The number is the button's place in the list above: 0 is Open, 2 is Always Allow, and
        // anything else counts as Stay, so reordering the buttons means changing this mapping too.
        const Answer answer = button == 0   ? Answer::Open
                              : button == 2 ? Answer::AlwaysAllow
                                            : Answer::Stay; // "Stay" or closed
        if (auto tab = weakTab.lock()) {
            answered(answer, source, target, *tab, isPrivate, open);
        }
    });
}

// Answers the request at once by cancelling it when shouldAsk refuses, else puts up a form whose
// response handler answers it later. Both ways end in a call to authenticate or cancel.
void HttpAuth::ask(WebKitAuthenticationRequest* request, const std::optional<std::string>& pageHost,
                   Tab& tab, Gtk::Window* window) {
    const Challenge challenge = of(request);
    if (!shouldAsk(challenge, pageHost, tab.signInCancelled)) {
        webkit_authentication_request_cancel(request);
        return;
    }
    open = true;
    auto* dialog = new Gtk::MessageDialog(message(challenge), false, Gtk::MessageType::OTHER,
                                          Gtk::ButtonsType::NONE, true);
    if (window) {
        dialog->set_transient_for(*window);
    }
    const std::string text = detail(challenge);
    if (!text.empty()) {
        dialog->set_secondary_text(text);
    }
    dialog->add_button("Sign In", 0);
    dialog->add_button("Cancel", 1);
    // Response 0 is the default and both fields activate it, so Enter in either one signs in.
    dialog->set_default_response(0);
    auto* fields = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* user = Gtk::make_managed<Gtk::Entry>();
    user->set_placeholder_text("User name");
    user->set_size_request(260, -1);
    user->set_activates_default(true);
    auto* password = Gtk::make_managed<Gtk::PasswordEntry>();
    password->set_property("placeholder-text", Glib::ustring("Password"));
    password->set_size_request(260, -1);
    password->set_property("activates-default", true);
    fields->append(*user);
    fields->append(*password);
    dialog->get_message_area()->append(*fields);
    // Held until the sheet answers: WebKit waits for exactly one answer.
    auto held = GRef<WebKitAuthenticationRequest>::retain(request);
    const std::string host = challenge.host;
    std::weak_ptr<Tab> weakTab = tab.weak_from_this();
    dialog->signal_response().connect([dialog, user, password, held, host, weakTab](int response) {
        // Only response 0 signs in. Cancel gives 1 and closing the window gives a negative GTK
        // response, so both cancel the request.
        const bool signIn = response == 0;
        if (signIn) {
            // Built without persistence, so WebKit does not store the sign-in; the credential is
            // still ours after the call and is freed here.
            WebKitCredential* credential =
                webkit_credential_new(user->get_text().c_str(), password->get_text().c_str(),
                                      WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            webkit_authentication_request_authenticate(held.get(), credential);
            webkit_credential_free(credential);
        } else {
            webkit_authentication_request_cancel(held.get());
        }
        // The tab may have closed while the form was up, in which case finished receives a null
        // pointer.
        finished(host, signIn, weakTab.lock().get());
        dialog->hide();
        // Deletion waits for the main loop because this handler runs inside the dialog's own
        // signal, and deleting it here would destroy the lambda while it runs.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    Dialogs::ask(GTK_WINDOW(dialog->gobj()), [user] { user->grab_focus(); });
}

} // namespace zezezir
