// The executable's icon decoded with gdk-pixbuf at a size, as 32-bit RGBA rows. The build
// decodes it at the size a start asks for and embeds the pixels (tools/icon_pixels_gen),
// so that a start maps no image decoder; another size opens the decoder when asked. Both
// decode through this one function, over the decoder's functions however they were found.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::app::icon {

struct PixbufApi {
  decltype(&gdk_pixbuf_loader_new_with_type) loader_new_with_type = nullptr;
  decltype(&gdk_pixbuf_loader_set_size) loader_set_size = nullptr;
  decltype(&gdk_pixbuf_loader_write) loader_write = nullptr;
  decltype(&gdk_pixbuf_loader_close) loader_close = nullptr;
  decltype(&gdk_pixbuf_loader_get_pixbuf) loader_get_pixbuf = nullptr;
  decltype(&gdk_pixbuf_get_has_alpha) get_has_alpha = nullptr;
  decltype(&gdk_pixbuf_add_alpha) add_alpha = nullptr;
  decltype(&gdk_pixbuf_get_width) get_width = nullptr;
  decltype(&gdk_pixbuf_get_height) get_height = nullptr;
  decltype(&gdk_pixbuf_get_rowstride) get_rowstride = nullptr;
  decltype(&gdk_pixbuf_read_pixels) read_pixels = nullptr;
  decltype(&g_object_ref) object_ref = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The ICO file `ico` at `width` x `height`; the decoder's text when it fails.
inline std::expected<Pixels, std::string> decode_ico(const PixbufApi& api, std::string_view ico,
                                                     int width, int height) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = api.loader_new_with_type("ico", &error);
  if (loader == nullptr) {
    std::string text = error != nullptr ? error->message : "no icon decoder";
    if (error != nullptr) api.error_free(error);
    return std::unexpected(text);
  }
  api.loader_set_size(loader, width, height);
  const auto* bytes = reinterpret_cast<const guchar*>(ico.data());
  bool ok = api.loader_write(loader, bytes, ico.size(), &error) && api.loader_close(loader, &error);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "the icon cannot be decoded";
    if (error != nullptr) api.error_free(error);
    api.loader_close(loader, nullptr);
    api.object_unref(loader);
    return std::unexpected(text);
  }
  GdkPixbuf* pixbuf = api.loader_get_pixbuf(loader);
  Pixels out;
  if (pixbuf != nullptr) {
    auto* rgba = static_cast<GdkPixbuf*>(
        api.get_has_alpha(pixbuf) ? api.object_ref(pixbuf) : api.add_alpha(pixbuf, FALSE, 0, 0, 0));
    out.width = api.get_width(rgba);
    out.height = api.get_height(rgba);
    int stride = api.get_rowstride(rgba);
    const guchar* pixels = api.read_pixels(rgba);
    for (int y = 0; y < out.height; ++y) {
      const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      out.rgba.insert(out.rgba.end(), row, row + static_cast<ptrdiff_t>(out.width) * 4);
    }
    api.object_unref(rgba);
  }
  api.object_unref(loader);
  if (out.rgba.empty()) return std::unexpected(std::string("the icon holds no image"));
  return out;
}

}  // namespace plotvane::app::icon
