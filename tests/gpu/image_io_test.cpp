// The preview's image files: scene-linear input through OpenEXR and stb, and
// its own PNG output, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <ImfRgbaFile.h>

#include <cstdio>
#include <filesystem>

#include "image_io.hpp"

namespace vantor::gpu_tests {
namespace {

namespace fs = std::filesystem;

// The process id in front keeps test processes running at the same time off each other's files:
// process 42 gets 42scene.exr.
fs::path TempPath(const char* name) { return fs::temp_directory_path() / (std::to_string(::getpid()) + name); }

TEST(PreviewImageIo, ReadsOpenExrSceneValues) {
  fs::path path = TempPath("scene.exr");
  {
    Imf::Rgba pixels[2 * 3];
    // Red tells the pixels apart, and green lies far above 1, so clamping would show. OpenEXR
    // stores these as half floats: multiples of 0.25 and 100 are exact, 1e-3 is rounded, hence the
    // tolerance on blue below.
    for (int i = 0; i < 6; ++i) pixels[i] = Imf::Rgba(0.25f * i, 100.0f, 1e-3f, 0.5f);
    // The destructor finishes the file, so this block has to end before the read.
    Imf::RgbaOutputFile file(path.c_str(), 3, 2, Imf::WRITE_RGBA);
    // Strides count pixels: (2, 1) is taken from 1 * 3 + 2 = 5, whose red is 1.25.
    file.setFrameBuffer(pixels, 1, 3);
    file.writePixels(2);
  }
  preview::HostImage image;
  std::string error;
  ASSERT_TRUE(preview::ReadSceneImage(path.string(), image, error)) << error;
  fs::remove(path);
  ASSERT_EQ(image.width, 3u);
  ASSERT_EQ(image.height, 2u);
  EXPECT_FLOAT_EQ(image.At(2, 1)[0], 1.25f);  // pixel 5
  EXPECT_FLOAT_EQ(image.At(2, 1)[1], 100.0f);
  EXPECT_NEAR(image.At(0, 0)[2], 1e-3f, 1e-6f);
  EXPECT_EQ(image.At(1, 0)[3], 1.0f);  // alpha of the scene is not used
}

TEST(PreviewImageIo, RejectsMissingAndForeignFiles) {
  preview::HostImage image;
  std::string error;
  EXPECT_FALSE(preview::ReadSceneImage("/nonexistent/scene.hdr", image, error));
  EXPECT_NE(error.find("/nonexistent/scene.hdr"), std::string::npos);
  EXPECT_FALSE(preview::ReadSceneImage("/nonexistent/scene.exr", image, error));
  EXPECT_FALSE(preview::ReadSceneImage("scene.tiff", image, error));
  EXPECT_NE(error.find("neither"), std::string::npos);
}

TEST(PreviewImageIo, WritesSixteenBitPngInPngByteOrder) {
  fs::path path = TempPath("out.png");
  // Samples with unequal bytes reveal a swap: 0x1234 would come back as 0x3412, while 0 and 65535
  // would look the same.
  std::vector<uint16_t> rgb = {0, 1, 65535, 0x1234, 0xABCD, 300};
  std::string error;
  ASSERT_TRUE(preview::WritePng16(path.string(), 2, 1, rgb, error)) << error;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_LINEAR_RGB;  // 16-bit samples in host order
  std::vector<uint16_t> back(6);
  // A row stride of 0 means tightly packed rows, here 2 pixels of 3 samples.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
  fs::remove(path);
  EXPECT_EQ(back, rgb);
}

}  // namespace
}  // namespace vantor::gpu_tests
