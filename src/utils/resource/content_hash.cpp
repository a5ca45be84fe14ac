// Content hashes of 2-D texture data.
#include <algorithm>

#include "host/format.hpp"
#include "utils/resource/resource.hpp"
#include "utils/shader/shader_hash.hpp"

namespace vantor::utils::resource {

// Fails without touching `out` for anything but a complete 2-D update with data. `out` may be null
// when only the verdict matters.
bool ComputeContentHash(const host::resource_desc& desc, const host::subresource_data* data, uint32_t subresource,
                        HashSource source, bool full, ContentHash* out) {
  if (desc.type != host::resource_type::texture_2d) return false;
  const host::texture_desc& texture = desc.texture;
  if (texture.width == 0 || texture.height == 0) return false;
  if (data == nullptr || data->data == nullptr || !full) return false;

  const uint32_t levels = texture.levels == 0 ? 1u : texture.levels;
  // Subresources count through the mip levels of one layer before the next: with 10 levels,
  // subresource 13 is level 3, where a width of 1024 becomes 128.
  const uint32_t level = subresource % levels;
  // Shifting a 32-bit value by 32 or more is undefined, hence the guard; a dimension stops
  // shrinking at 1.
  const uint32_t width = level < 32 ? std::max(1u, texture.width >> level) : 1u;
  const uint32_t height = level < 32 ? std::max(1u, texture.height >> level) : 1u;
  const uint32_t row_pitch = data->row_pitch != 0 ? data->row_pitch : host::format_row_pitch(texture.format, width);
  // The data ends with the last row's bytes: no padding follows it, and the
  // slice pitch of 2-D data is not read (games leave garbage there).
  const uint32_t row_bytes = host::format_row_pitch(texture.format, width);
  const uint32_t rows = host::format_row_count(texture.format, height);
  if (row_bytes == 0 || rows == 0 || row_pitch < row_bytes) return false;
  // For a pitch of 1280, 1024 bytes per row and 256 rows this is 1280 * 255 + 1024 = 327424.
  // Padding between rows is hashed too, so equal images with different pitches can hash
  // differently.
  const uint64_t length = static_cast<uint64_t>(row_pitch) * (rows - 1) + row_bytes;
  if (length == 0) return false;

  ContentHash hash;
  hash.source = source;
  hash.subresource = subresource;
  hash.crc32 = shader::ComputeHash(data->data, static_cast<size_t>(length));
  hash.format = texture.format;
  hash.width = width;
  hash.height = height;
  hash.depth = 1;
  hash.row_pitch = row_pitch;
  hash.byte_length = length;
  hash.hashed_length = length;
  hash.full_update = 1;
  if (out != nullptr) *out = hash;
  return true;
}

}  // namespace vantor::utils::resource
