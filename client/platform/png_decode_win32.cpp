// WIC decoding. Wine's WIC lacks the premultiplied 32-bit conversion, so
// the frame is converted to straight 32bppRGBA and premultiplied here.
#include <windows.h>

#include <wincodec.h>

#include "base/format.h"
#include "platform/png_decode.h"

namespace krv::png {
namespace {

template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** put() { return &p; }
};

// COM for the calling thread, for the length of one decode. A thread that
// already runs COM in another mode keeps it; COM works there all the same.
struct ComScope {
  bool owned = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ComScope() = default;
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (owned) CoUninitialize();
  }
};

Error hr(const char* step, HRESULT code) {
  return Error(
      formatText("PNG decoding: %s failed (0x%08lx)", step, static_cast<unsigned long>(code)));
}

}  // namespace

Result<Image> decode(std::span<const std::uint8_t> data, std::int32_t maxSide) {
  if (data.empty() || data.size() > 0x7fffffffu) return fail("PNG decoding: no data");
  ComScope com;
  Com<IWICImagingFactory> factory;
  HRESULT h = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
  if (FAILED(h)) return std::unexpected(hr("WIC factory", h));
  Com<IWICStream> stream;
  if (h = factory->CreateStream(stream.put()); FAILED(h)) return std::unexpected(hr("stream", h));
  h = stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (FAILED(h)) return std::unexpected(hr("stream", h));
  // A PNG decoder, not whichever codec recognises the bytes.
  Com<IWICBitmapDecoder> decoder;
  if (h = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put()); FAILED(h)) {
    return std::unexpected(hr("decoder", h));
  }
  if (h = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand); FAILED(h)) {
    return std::unexpected(hr("reading", h));
  }
  Com<IWICBitmapFrameDecode> frame;
  if (h = decoder->GetFrame(0, frame.put()); FAILED(h)) return std::unexpected(hr("frame", h));
  UINT w = 0, ht = 0;
  if (h = frame->GetSize(&w, &ht); FAILED(h)) return std::unexpected(hr("size", h));
  if (w == 0 || ht == 0 || w > static_cast<UINT>(maxSide) || ht > static_cast<UINT>(maxSide)) {
    return fail("PNG decoding: image too large");
  }
  Com<IWICBitmapSource> rgba;
  h = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.p, rgba.put());
  if (FAILED(h)) return std::unexpected(hr("conversion", h));
  Image img;
  img.width = static_cast<std::int32_t>(w);
  img.height = static_cast<std::int32_t>(ht);
  img.rgba.resize(static_cast<std::size_t>(w) * ht * 4);
  h = rgba->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.rgba.size()), img.rgba.data());
  if (FAILED(h)) return std::unexpected(hr("pixels", h));
  premultiply(img.rgba);
  return img;
}

}  // namespace krv::png
