/* screenshot <file.png>: saves the whole screen of $DISPLAY as a PNG. End-to-end tests keep
 * what a person would have seen as artefacts. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: screenshot <file.png>\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!shot) {
    fprintf(stderr, "screenshot: the screen could not be read\n");
    return 1;
  }
  GError* error = NULL;
  const gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", &error, NULL);
  g_object_unref(shot);
  if (!saved) {
    fprintf(stderr, "screenshot: %s\n", error ? error->message : "could not save");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
