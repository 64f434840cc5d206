// The notice strip of a GTK window: a GtkInfoBar between the find bar and the page, with a
// line of text, an optional progress bar and an optional button. The close button hides it.
#include <algorithm>
#include <cmath>

#include "gtk_window.hpp"

namespace plenfold::fw::gtk {

namespace {

// Response id of the action button, kept apart from the close button's response.
constexpr gint kActionResponse = 1;

void on_notice_response(GtkInfoBar* bar, gint response, gpointer data) {
  auto* w = static_cast<GtkBackend::Win*>(data);
  std::function<void()> action;
  // Any other response, such as the close button, only dismisses. The action is taken out before
  // it is cleared and runs last, after the hide and the trace.
  if (response == kActionResponse) action = w->notice_action;
  w->notice_action = nullptr;
  gtk_widget_hide(GTK_WIDGET(bar));
  w->backend->trace("window " + w->label + (action ? " notice action" : " notice dismissed"));
  if (action) action();
}

// The strip is built on the first notice. no_show_all on the strip, the progress bar and the
// button keeps a window-wide show_all from revealing them, so only notice_impl makes them visible.
void make_notice(GtkBackend::Win& w) {
  w.notice = gtk_info_bar_new();
  GtkInfoBar* bar = GTK_INFO_BAR(w.notice);
  gtk_info_bar_set_show_close_button(bar, TRUE);
  gtk_info_bar_set_message_type(bar, GTK_MESSAGE_INFO);
  GtkWidget* area = gtk_info_bar_get_content_area(bar);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  w.notice_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(w.notice_label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(w.notice_label), PANGO_ELLIPSIZE_MIDDLE);
  w.notice_bar = gtk_progress_bar_new();
  gtk_widget_set_no_show_all(w.notice_bar, TRUE);
  gtk_box_pack_start(GTK_BOX(column), w.notice_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), w.notice_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), column, TRUE, TRUE, 0);
  w.notice_button = gtk_info_bar_add_button(bar, "", kActionResponse);
  gtk_widget_set_no_show_all(w.notice_button, TRUE);
  g_signal_connect(w.notice, "response", G_CALLBACK(on_notice_response), &w);
  gtk_widget_set_no_show_all(w.notice, TRUE);
  gtk_box_pack_start(GTK_BOX(w.box), w.notice, FALSE, FALSE, 0);
  // Above the page: the page is the box's last child.
  gtk_box_reorder_child(GTK_BOX(w.box), w.notice, -1);
  // Moving the view back to the end leaves the notice directly above the page.
  gtk_box_reorder_child(GTK_BOX(w.box), GTK_WIDGET(w.view), -1);
  gtk_widget_show_all(column);
}

}  // namespace

void GtkBackend::notice_impl(const WindowEntry& window, const std::optional<WindowNotice>& notice) {
  Win* w = find(window.id);
  if (!w) return;
  // No notice hides the strip and clears its action. If the strip was never built, nothing is
  // hidden.
  if (!notice) {
    if (w->notice) gtk_widget_hide(w->notice);
    w->notice_action = nullptr;
    trace("window " + w->label + " notice gone");
    return;
  }
  if (!w->notice) make_notice(*w);
  gtk_label_set_text(GTK_LABEL(w->notice_label), notice->text.c_str());
  // A missing or non-finite fraction hides the bar. Any other value is clamped, so 1.5 shows as
  // 1.0.
  if (notice->fraction && std::isfinite(*notice->fraction)) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->notice_bar), std::clamp(*notice->fraction, 0.0, 1.0));
    gtk_widget_show(w->notice_bar);
  } else {
    gtk_widget_hide(w->notice_bar);
  }
  if (!notice->action_label.empty()) {
    gtk_button_set_label(GTK_BUTTON(w->notice_button), notice->action_label.c_str());
    gtk_widget_show(w->notice_button);
  } else {
    gtk_widget_hide(w->notice_button);
  }
  // The action is stored even when the button is hidden.
  w->notice_action = notice->action;
  gtk_widget_show(w->notice);
  trace("window " + w->label + " notice: " + notice->text);
}

}  // namespace plenfold::fw::gtk
