// ICO and PNG decoding through the Windows Imaging Component: every frame of an ICO file is one
// of its images in stored order; pixels come out as straight RGBA.
#include <windows.h>

#include <wincodec.h>

#include <stdexcept>
#include <string>

#include "platform/tray.h"
#include "platform/windows/com_apartment.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace platform {

namespace {

using windows::ComApartment;
using windows::ComPtr;

// Decoder opens a file and confirms its container format, the two readers fetch frames by index,
// and to_rgba converts each frame into a buffer that no longer depends on WIC. Failed WIC calls
// become a runtime_error here, its text led by the path and, for ICO frames, the image number. One
// bad frame therefore fails the whole read.
void check(HRESULT result, const std::string& what) {
  if (FAILED(result)) {
    throw std::runtime_error(what + ": " + utf16::error_text(static_cast<unsigned long>(result)));
  }
}

RgbaImage to_rgba(IWICImagingFactory* factory, IWICBitmapSource* frame, const std::string& what) {
  ComPtr<IWICFormatConverter> converter;
  check(factory->CreateFormatConverter(converter.put()), what);
  // The target format has alpha that is not premultiplied. It has no palette either, hence the
  // null palette and zero threshold.
  check(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                              0.0, WICBitmapPaletteTypeCustom),
        what);
  UINT width = 0;
  UINT height = 0;
  check(converter->GetSize(&width, &height), what);
  RgbaImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // Widened before multiplying, so the product is not computed in 32 bits. A 32 by 32 image takes
  // 4096 bytes, in rows of 128.
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()),
                              image.pixels.data()),
        what);
  return image;
}

struct Decoder {
  // Members are destroyed in reverse order, so the apartment must stay first: both interfaces are
  // released before COM is left.
  ComApartment apartment;
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICBitmapDecoder> decoder;

  Decoder(const std::string& path, const GUID& container, const char* kind) {
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(factory.put())),
          path + ": the imaging component is missing");
    check(factory->CreateDecoderFromFilename(text_path(path).c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, decoder.put()),
          path);
    GUID format{};
    check(decoder->GetContainerFormat(&format), path);
    // The format comes from the decoder, not the file name, so a PNG renamed to .ico is refused.
    if (!IsEqualGUID(format, container)) throw std::runtime_error(path + ": not " + kind + " file");
  }
};

}  // namespace

std::vector<RgbaImage> read_ico_images(const std::string& path, std::size_t limit) {
  Decoder ico(path, GUID_ContainerFormatIco, "an ICO");
  UINT frames = 0;
  check(ico.decoder->GetFrameCount(&frames), path);
  std::vector<RgbaImage> images;
  // With 5 stored images and a limit of 2, images 0 and 1 are decoded; a limit of 0 gives an empty
  // list.
  for (UINT i = 0; i < frames && images.size() < limit; ++i) {
    ComPtr<IWICBitmapFrameDecode> frame;
    const std::string what = path + " image " + std::to_string(i);
    check(ico.decoder->GetFrame(i, frame.put()), what);
    images.push_back(to_rgba(ico.factory.get(), frame.get(), what));
  }
  return images;
}

RgbaImage read_png_image(const std::string& path) {
  Decoder png(path, GUID_ContainerFormatPng, "a PNG");
  ComPtr<IWICBitmapFrameDecode> frame;
  check(png.decoder->GetFrame(0, frame.put()), path);
  return to_rgba(png.factory.get(), frame.get(), path);
}

}  // namespace platform
