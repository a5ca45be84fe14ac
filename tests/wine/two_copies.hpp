#pragma once
// What the tests of two copies of the add-on share: the built DLL copied
// under two file names (so that Windows loads it twice), and the game's
// tone-map layout, which the add-on gives its seventh parameter.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/host.hpp"
#include "tests/wine/wine_paths.hpp"

namespace vantor::wine_tests {

// Copies 0 and 1 of the add-on in the temporary folder, named
// "vantor-halcyon2-<tag>-a.addon64" and "...-b.addon64"; what is still loaded
// is unloaded and the files removed at the end.
class AddonCopies {
 public:
  explicit AddonCopies(const std::string& tag) {
    const std::filesystem::path original(AddonPath());
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (int i = 0; i < 2; ++i) {
      paths_[i] = dir / ("vantor-halcyon2-" + tag + "-" + static_cast<char>('a' + i) + ".addon64");
      std::filesystem::copy_file(original, paths_[i], std::filesystem::copy_options::overwrite_existing);
    }
  }
  ~AddonCopies() {
    for (int i = 0; i < 2; ++i) {
      if (modules_[i] != nullptr) ::FreeLibrary(modules_[i]);
      std::error_code ignored;
      std::filesystem::remove(paths_[i], ignored);
    }
  }
  AddonCopies(const AddonCopies&) = delete;
  AddonCopies& operator=(const AddonCopies&) = delete;

  // True when the copy loaded (GetLastError tells why not).
  bool Load(int i) {
    modules_[i] = ::LoadLibraryW(paths_[i].wstring().c_str());
    return modules_[i] != nullptr;
  }
  bool Unload(int i) {
    const bool ok = ::FreeLibrary(modules_[i]) != 0;
    modules_[i] = nullptr;
    return ok;
  }
  // The copy's module while it is loaded, else null.
  HMODULE Module(int i) const { return modules_[i]; }

 private:
  std::filesystem::path paths_[2];
  HMODULE modules_[2] = {};
};

// The parameters of the game's tone-map layout: 24 root constants at
// register 15, then five tables of one descriptor each.
inline std::vector<host::pipeline_layout_param> ToneMapLayoutParams() {
  static const host::descriptor_range range{0, 0, 0, 1, host::shader_stage::all, 1,
                                            host::descriptor_type::texture_shader_resource_view};
  std::vector<host::pipeline_layout_param> params = {
      host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute})};
  for (int i = 0; i < 5; ++i) {
    params.push_back(host::pipeline_layout_param(host::pipeline_layout_param_type::descriptor_table, 1, &range));
  }
  return params;
}

}  // namespace vantor::wine_tests
