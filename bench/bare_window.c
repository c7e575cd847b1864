/* The reference of the idle benchmark: a bare WebKitGTK 4.1 window showing a static local page,
 * nothing else. bench/run.mjs measures its CPU time beside the panel hidden in the tray.
 *
 *   korvan-bench-bare-window PAGE.html
 *
 * Prints "loaded" on stdout once the page has finished loading; ends when the window closes
 * or on SIGTERM. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("loaded\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GFile *page = g_file_new_for_commandline_arg(argv[1]);
  char *uri = g_file_get_uri(page);
  g_object_unref(page);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "korvan-bench-bare-window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
