// The floor for the start-up benchmark: a bare GTK window with a WebKitGTK view loading the same embedded page
// from the same kind of scheme, with nothing else (no bridge, tray, single instance or boot). It writes the
// same time marks as the launcher to the file named by VESSA_STARTUP_TRACE.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk/page_origin.h"
#include "shell/gtk/page_view.h"
#include "shell/page/embedded_files.h"
#include "shell/page/page_files.h"

namespace {

// Stays null when the variable is unset or the file cannot be opened; mark() then does nothing and
// the window runs untraced.
std::FILE* traceFile = nullptr;

void mark(const char* name) {
  if (!traceFile) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Milliseconds since the epoch, seconds and nanoseconds joined: 12 s and 345678900 ns are
  // written as 12345.679.
  std::fprintf(traceFile, "%s %.3f\n", name, ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6);
  // Flushed at each mark, so the lines survive if the process is killed while the window is still
  // open.
  std::fflush(traceFile);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto file = vessa::page::findPageFile(vessa::page::embeddedPageFiles(), webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream borrows the file's bytes without copying or freeing them, so they must outlive the
  // load, which can go on reading after this handler returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->data.data(), file->data.size(), nullptr);
  const std::string type = vessa::page::contentTypeFor(file->path, file->data);
  webkit_uri_scheme_request_finish(request, stream, file->data.size(), type.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // Append mode keeps marks that are already in the file.
  if (const char* p = std::getenv("VESSA_STARTUP_TRACE")) traceFile = std::fopen(p, "a");
  // Taken before gtk_init so that the toolkit's own start-up counts towards the later marks.
  mark("main");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, vessa::gtk::kPageScheme, serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        vessa::gtk::kPageScheme);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(vessa::gtk::firstPaintTraceScript());
  // Added before the page is loaded, because a script injected at document start misses a document
  // that has already begun.
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // This name must equal the detail after "::" in the signal below, or the first-paint mark is
  // never written.
  webkit_user_content_manager_register_script_message_handler(content, "vessaTrace");
  g_signal_connect(
      content, "script-message-received::vessaTrace",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { mark("first-paint"); }), nullptr);
  // Context and content manager can be set only while the view is constructed, hence g_object_new
  // with properties.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 700, 600);
  // A window can be mapped again, for example after being hidden, so only the first event is
  // marked. FALSE lets other handlers see the event.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     static bool once = false;
                     if (!once) mark("window-mapped");
                     once = true;
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Only starts the load; it proceeds once gtk_main runs the loop.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), vessa::gtk::kPageStartUri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
