// ICO and PNG decoding through gdk-pixbuf. The images of an ICO file are taken one by one in
// stored order: each directory entry is wrapped as an ICO file of its own and decoded alone.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/tray.h"
#include "support/json_file.h"

namespace platform {

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;

// Lowest byte first. Each char goes through uint8_t because a signed char such as 0xFF would
// otherwise spread its sign over the upper bits; the top byte is widened before the shift to keep
// bit 31 out of a signed int. The caller makes sure that four bytes are there.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// Works on a new pixbuf with an alpha channel and releases just that one; the argument stays with
// its owner.
RgbaImage to_rgba(GdkPixbuf* pixbuf) {
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (with_alpha == nullptr) throw std::runtime_error("image: cannot convert to RGBA");
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(with_alpha);
  image.height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* data = gdk_pixbuf_read_pixels(with_alpha);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Copied row by row because the stride may include padding, while the result is packed at width
  // * 4 bytes per row.
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(&image.pixels[static_cast<std::size_t>(row) * image.width * 4],
                data + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(with_alpha);
  return image;
}

RgbaImage decode(const std::string& bytes, const char* type, const std::string& what) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  if (loader == nullptr) {
    const std::string text = error ? error->message : "no loader";
    g_clear_error(&error);
    throw std::runtime_error(what + ": " + text);
  }
  // Closing is part of decoding: a cut-off image may show up only there, so both steps have to
  // succeed.
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    const std::string text = error ? error->message : "cannot decode";
    g_clear_error(&error);
    // A loader has to be closed before its last reference is dropped, even after a failure.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    throw std::runtime_error(what + ": " + text);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    throw std::runtime_error(what + ": no image");
  }
  // The loader owns the pixbuf, so the pixels are copied out before the loader is released.
  RgbaImage image = to_rgba(pixbuf);
  g_object_unref(loader);
  return image;
}

}  // namespace

// Reads at most `limit` images. One bad entry or image among them throws, and the images decoded
// before it are dropped.
std::vector<RgbaImage> read_ico_images(const std::string& path, std::size_t limit) {
  const std::string bytes = json_file::read_text(path);
  if (bytes.size() < kHeaderSize || read_u16(bytes, 0) != 0 || read_u16(bytes, 2) != 1) {
    throw std::runtime_error(path + ": not an ICO file");
  }
  const std::size_t count = std::min<std::size_t>(read_u16(bytes, 4), limit);
  std::vector<RgbaImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    // Entry 2 starts at 6 + 2 * 16 = 38.
    const std::size_t entry = kHeaderSize + i * kEntrySize;
    if (entry + kEntrySize > bytes.size()) throw std::runtime_error(path + ": directory cut short");
    const std::uint32_t size = read_u32(bytes, entry + 8);
    const std::uint32_t offset = read_u32(bytes, entry + 12);
    // Compared by subtraction, which cannot wrap because the offset is already known to be within
    // the file; a sum of offset and size could wrap where size_t has 32 bits.
    if (offset > bytes.size() || size > bytes.size() - offset) {
      throw std::runtime_error(path + ": image " + std::to_string(i) + " lies outside the file");
    }
    // A one-image ICO file: the header, this entry with its offset moved, the image data.
    std::string single = bytes.substr(0, kHeaderSize) + bytes.substr(entry, kEntrySize);
    // The count in bytes 4 and 5 becomes 1, whatever the source file held.
    single[4] = 1;
    single[5] = 0;
    const std::uint32_t moved = kHeaderSize + kEntrySize;
    // The image data now follows directly at 6 + 16 = 22, stored lowest byte first as 22, 0, 0, 0
    // in bytes 18 to 21.
    for (int b = 0; b < 4; ++b) single[kHeaderSize + 12 + b] = static_cast<char>(moved >> (8 * b));
    single += bytes.substr(offset, size);
    images.push_back(decode(single, "ico", path + " image " + std::to_string(i)));
  }
  return images;
}

RgbaImage read_png_image(const std::string& path) {
  return decode(json_file::read_text(path), "png", path);
}

}  // namespace platform
