#include "image_io.hpp"

#include <png.h>
#include <stb/stb_image.h>

#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace vantor::preview {
namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  std::string lower = s;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string suf = suffix;
  return lower.size() >= suf.size() && lower.compare(lower.size() - suf.size(), suf.size(), suf) == 0;
}

constexpr uint32_t kMaxSide = 16384;

bool WritePng(const std::string& path, uint32_t width, uint32_t height, int depth, const void* rgb,
              std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    error = "libpng failed to write " + path;
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (depth == 16) png_set_swap(png);  // our samples are host order; PNG is big-endian
  const size_t row_bytes = size_t(width) * 3 * (depth / 8);
  const auto* bytes = static_cast<const unsigned char*>(rgb);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(bytes + y * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool ReadSceneImage(const std::string& path, HostImage& image, std::string& error) {
  if (EndsWith(path, ".hdr")) {
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
      error = "cannot open input image " + path;
      return false;
    }
    std::fclose(probe);
    int w = 0, h = 0, n = 0;
    float* data = stbi_loadf(path.c_str(), &w, &h, &n, 4);
    if (!data) {
      error = "cannot read Radiance image " + path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unknown");
      return false;
    }
    std::unique_ptr<float, void (*)(void*)> owned(data, stbi_image_free);
    if (w <= 0 || h <= 0 || uint32_t(w) > kMaxSide || uint32_t(h) > kMaxSide) {
      error = "input image " + path + " has an unsupported size";
      return false;
    }
    image.width = w;
    image.height = h;
    image.rgba.assign(data, data + size_t(w) * h * 4);
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 1.0f;
    return true;
  }
  if (EndsWith(path, ".exr")) {
    try {
      Imf::RgbaInputFile file(path.c_str());
      Imath::Box2i dw = file.dataWindow();
      int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
      if (w <= 0 || h <= 0 || uint32_t(w) > kMaxSide || uint32_t(h) > kMaxSide) {
        error = "input image " + path + " has an unsupported size";
        return false;
      }
      Imf::Array2D<Imf::Rgba> pixels(h, w);
      file.setFrameBuffer(&pixels[0][0] - dw.min.x - dw.min.y * w, 1, w);
      file.readPixels(dw.min.y, dw.max.y);
      image.width = w;
      image.height = h;
      image.rgba.resize(size_t(w) * h * 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          float* p = image.At(x, y);
          p[0] = pixels[y][x].r;
          p[1] = pixels[y][x].g;
          p[2] = pixels[y][x].b;
          p[3] = 1.0f;
        }
      return true;
    } catch (const std::exception& e) {
      error = "cannot read OpenEXR image " + path + ": " + e.what();
      return false;
    }
  }
  error = "input image " + path + " is neither a Radiance .hdr nor an OpenEXR .exr file";
  return false;
}

bool WritePng16(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                std::string& error) {
  return WritePng(path, width, height, 16, rgb.data(), error);
}

bool WritePng8(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
               std::string& error) {
  return WritePng(path, width, height, 8, rgb.data(), error);
}

}  // namespace vantor::preview
