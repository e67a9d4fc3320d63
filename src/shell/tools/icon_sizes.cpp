// Build tool: the hicolor icons of the desktop entry, scaled from the product mark.
//
//   icon_sizes MARK.png OUT_DIR NAME
//
// Writes OUT_DIR/<n>x<n>/apps/NAME.png for every size the window's icon list uses. The
// 256-pixel icon is the mark itself, byte for byte, when the mark is 256 pixels square.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: icon_sizes MARK.png OUT_DIR NAME\n";
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* mark = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!mark) {
    std::cerr << "icon_sizes: " << (error ? error->message : "cannot read the mark") << "\n";
    return 1;
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path dir = fs::path(argv[2]) / folder / "apps";
    fs::create_directories(dir);
    const fs::path out = dir / (std::string(argv[3]) + ".png");
    if (size == gdk_pixbuf_get_width(mark) && size == gdk_pixbuf_get_height(mark)) {
      fs::copy_file(argv[1], out, fs::copy_options::overwrite_existing);
      continue;
    }
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(mark, size, size, GDK_INTERP_HYPER);
    if (!scaled || !gdk_pixbuf_save(scaled, out.c_str(), "png", &error, nullptr)) {
      std::cerr << "icon_sizes: " << (error ? error->message : "cannot scale the mark") << "\n";
      return 1;
    }
    g_object_unref(scaled);
  }
  g_object_unref(mark);
  return 0;
}
