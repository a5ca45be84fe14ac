/*
 * Loads Radiance and OpenEXR pictures into a HostImage as RGBA floats with alpha 1, and writes
 * packed RGB samples out as PNG. The reader picks its decoder by file suffix. A Radiance file is
 * first walked byte by byte to prove its rows are whole, then opened again and decoded by
 * stb_image, while OpenEXR failures arrive as exceptions. The public writers share one libpng
 * routine and differ in bit depth and in the HDR10 tag. Failures come back as false with a message
 * in `error`.
 */
#include "image_io.hpp"

#include <png.h>
#include <stb/stb_image.h>

#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>

namespace vantor::preview {
namespace {

// Only `s` is lowered, so `suffix` must be given in lower case: "A.HDR" matches ".hdr". The lambda
// takes unsigned char because std::tolower is undefined for negative values.
bool EndsWith(const std::string& s, const char* suffix) {
  std::string lower = s;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string suf = suffix;
  return lower.size() >= suf.size() && lower.compare(lower.size() - suf.size(), suf.size(), suf) == 0;
}

// Takes long long so that callers can pass sizes straight from a file header, negative or huge,
// before narrowing them.
bool SizeSupported(const std::string& path, long long width, long long height, std::string& error) {
  if (width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide) return true;
  error = "input image " + path + " is " + std::to_string(width) + "x" + std::to_string(height) +
          " pixels: the preview takes 1 to " + std::to_string(kMaxImageSide) + " pixels a side";
  return false;
}

// Reads one header line of a Radiance file (without its '\n'); false at the end of the data.
bool HeaderLine(const std::string& data, size_t& at, std::string& line) {
  const size_t end = data.find('\n', at);
  // A last line without its '\n' counts as missing, and `at` and `line` stay as they were.
  if (end == std::string::npos) return false;
  line = data.substr(at, end - at);
  at = end + 1;
  return true;
}

// Walks a Radiance file's header and pixel data the way stb_image decodes it
// (flat RGBE pixels, or run-length encoded scanlines), without decoding, to
// find the size and whether every scanline is there: stb_image reads past the
// end of a cut-short file as zeros and reports no error.
bool CheckRadianceFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open input image " + path;
    return false;
  }
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Always gives false, so a check can fail with `return bad(...)`.
  auto bad = [&](const std::string& what) {
    error = "cannot read Radiance image " + path + ": " + what;
    return false;
  };
  size_t at = 0;
  std::string line;
  if (!HeaderLine(data, at, line) || (line != "#?RADIANCE" && line != "#?RGBE")) return bad("not a Radiance file");
  bool rgbe = false;
  while (true) {
    if (!HeaderLine(data, at, line)) return bad("the header has no end");
    if (line.empty()) break;
    if (line == "FORMAT=32-bit_rle_rgbe") rgbe = true;
  }
  if (!rgbe) return bad("not in the 32-bit_rle_rgbe format");
  long long width = 0, height = 0;
  if (!HeaderLine(data, at, line) || std::sscanf(line.c_str(), "-Y %lld +X %lld", &height, &width) != 2) {
    return bad("the size line is not \"-Y height +X width\"");
  }
  // Must come before the arithmetic below: it rules out a zero width, which `flat` divides by, and
  // bounds the product in `flat_bytes`.
  if (!SizeSupported(path, width, height, error)) return false;

  auto cut_short = [&](long long rows) {
    return bad("the file is cut short (" + std::to_string(rows) + " of " + std::to_string(height) +
               " rows of pixels are whole)");
  };
  const size_t flat_bytes = size_t(width) * size_t(height) * 4;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  // `from` never exceeds `size`, so the subtraction cannot wrap. Bytes beyond the pixels are
  // accepted. With width 100, height 3 and 950 bytes left, 1200 are needed, and 950 / 400 reports
  // 2 whole rows.
  auto flat = [&](size_t from) {
    if (size - from >= flat_bytes) return true;
    return cut_short(static_cast<long long>((size - from) / (size_t(width) * 4)));
  };
  // The run-length row header has 15 bits for the width, and the encoding is not used below 8
  // pixels, so other widths can only be flat.
  if (width < 8 || width >= 32768) return flat(at);
  for (long long row = 0; row < height; ++row) {
    if (size - at < 4) return cut_short(row);
    const bool encoded = bytes[at] == 2 && bytes[at + 1] == 2 && !(bytes[at + 2] & 0x80);
    if (!encoded) {
      if (row == 0) return flat(at);  // the whole image is flat pixels
      return bad("row " + std::to_string(row) + " is not run-length encoded like the rows before it");
    }
    // The width is stored high byte first: 3, 232 means 3 * 256 + 232 = 1000.
    if (((bytes[at + 2] << 8) | bytes[at + 3]) != width) return bad("a row's length is not the image's width");
    at += 4;
    // A row holds its four channels one after another, each filling the full width by itself, so
    // no run may cross into the next channel.
    for (int channel = 0; channel < 4; ++channel) {
      for (long long x = 0; x < width;) {
        if (at >= size) return cut_short(row);
        unsigned count = bytes[at++];
        // A count byte of 131 repeats the one byte after it 3 times; a count byte of 5 is followed
        // by 5 literal bytes. 128 itself is still a literal count.
        const bool run = count > 128;
        if (run) count -= 128;
        // A zero count would never advance `x`, and a count beyond the pixels left would spill out
        // of the row.
        if (count == 0 || count > width - x) return bad("bad run-length data in row " + std::to_string(row));
        const size_t need = run ? 1 : count;
        if (size - at < need) return cut_short(row);
        at += need;
        x += count;
      }
    }
  }
  return true;
}

// `rgb` must hold width * height * 3 samples of `depth` bits, rows packed without padding; its
// length is not known here.
bool WritePng(const std::string& path, uint32_t width, uint32_t height, int depth, const void* rgb, bool hdr10,
              std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so this branch cleans up both after a
  // failed creation and after any failing png_ call below.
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
  if (hdr10) {
    // Coding-independent code points: BT.2020 primaries (9), the PQ transfer
    // (16), RGB without a matrix (0), full range (1). Viewers that read it show
    // the picture as HDR10 instead of as dim, washed-out SDR. (libpng 1.6.39
    // has no setter for it; it goes before the image data.)
    png_byte cicp[4] = {9, 16, 0, 1};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("cICP"), cicp, sizeof cicp);
  }
  if (depth == 16) png_set_swap(png);  // our samples are host order; PNG is big-endian
  const size_t row_bytes = size_t(width) * 3 * (depth / 8);
  const auto* bytes = static_cast<const unsigned char*>(rgb);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(bytes + y * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at close, so a full disk can first show up here.
  if (std::fclose(f) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

// `image` is filled only after decoding has succeeded and the size has been accepted.
bool ReadSceneImage(const std::string& path, HostImage& image, std::string& error) {
  if (EndsWith(path, ".hdr")) {
    if (!CheckRadianceFile(path, error)) return false;
    int w = 0, h = 0, n = 0;
    float* data = stbi_loadf(path.c_str(), &w, &h, &n, 4);
    if (!data) {
      error = "cannot read Radiance image " + path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unknown");
      return false;
    }
    // Frees the decoder's buffer on every way out, including an exception while copying.
    std::unique_ptr<float, void (*)(void*)> owned(data, stbi_image_free);
    if (!SizeSupported(path, w, h, error)) return false;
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
      // The data window's corners are inclusive, hence the + 1: -10 to 9 is 20 pixels. Widening
      // before the subtraction keeps extreme corners from overflowing int.
      const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
      const long long h = static_cast<long long>(dw.max.y) - dw.min.y + 1;
      if (!SizeSupported(path, w, h, error)) return false;
      Imf::Array2D<Imf::Rgba> pixels(h, w);
      // OpenEXR addresses pixel (x, y) as base + x + y * w in file coordinates, so the base is
      // shifted to put the window's first pixel at pixels[0][0]. For a window starting at (10, 5)
      // with w = 100, the shift is -510 and the first pixel adds 10 + 500.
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
  return WritePng(path, width, height, 16, rgb.data(), false, error);
}

// Only adds the colour tag: the samples must already be PQ-coded BT.2020 values, as nothing is
// converted here.
bool WriteHdr10Png(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                   std::string& error) {
  return WritePng(path, width, height, 16, rgb.data(), true, error);
}

bool WritePng8(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
               std::string& error) {
  return WritePng(path, width, height, 8, rgb.data(), false, error);
}

}  // namespace vantor::preview
