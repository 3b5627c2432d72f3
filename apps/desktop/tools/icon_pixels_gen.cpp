// Build step of the desktop application: decodes the executable's icon at one size into
// the file that the program embeds as its pre-decoded default window icon.
//
//   icon_pixels_gen <icon.ico> <size> <output>
//
// The output is the width and the height (each 4 bytes, little-endian), then the RGBA rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "config/icon_decoder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: icon_pixels_gen <icon.ico> <size> <output>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  int size = std::atoi(argv[2]);
  plotvane::app::icon::PixbufApi api{&gdk_pixbuf_loader_new_with_type,
                                     &gdk_pixbuf_loader_set_size,
                                     &gdk_pixbuf_loader_write,
                                     &gdk_pixbuf_loader_close,
                                     &gdk_pixbuf_loader_get_pixbuf,
                                     &gdk_pixbuf_get_has_alpha,
                                     &gdk_pixbuf_add_alpha,
                                     &gdk_pixbuf_get_width,
                                     &gdk_pixbuf_get_height,
                                     &gdk_pixbuf_get_rowstride,
                                     &gdk_pixbuf_read_pixels,
                                     &g_object_ref,
                                     &g_object_unref,
                                     &g_error_free};
  auto pixels = plotvane::app::icon::decode_ico(api, ico, size, size);
  if (!pixels) {
    std::cerr << "cannot decode " << argv[1] << ": " << pixels.error() << "\n";
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  for (uint32_t value :
       {static_cast<uint32_t>(pixels->width), static_cast<uint32_t>(pixels->height)}) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  out.write(reinterpret_cast<const char*>(pixels->rgba.data()),
            static_cast<std::streamsize>(pixels->rgba.size()));
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
