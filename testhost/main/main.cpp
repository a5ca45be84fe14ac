// vantor-testhost.exe: a stand-in for the real host. It loads add-on DLLs,
// reports what they registered, prints their log lines and unloads them. With
// --play-frame it plays the game in between: a D3D12 device, the tone-map
// layout and another, pipelines with the seven shaders the add-on replaces and
// two it does not, three frames of dispatches and presents, the overlay, and
// the destruction of it all; then it reports what the add-ons did to it.
//
//   vantor-testhost.exe [--config FILE] [--refuse-version N] [--null-imgui] [--play-frame] ADDON...
//   vantor-testhost.exe --help
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

// Cuts after the last separator of either kind: both "C:\mods\a.dll" and "C:/mods/a.dll" give
// "a.dll". A path with no separator comes back whole, and one that ends in a separator gives an
// empty string.
std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// `printed` is the caller's position in the host's log and moves forward here, so one counter
// shared by every call in wmain and PlayFrame prints each entry once. This relies on the log only
// growing.
void PrintNewLogLines(const vantor::testhost::TestHost& host, size_t& printed) {
  static const char* kLevels[] = {"?", "error", "warning", "info", "debug"};
  for (; printed < host.log().size(); ++printed) {
    const auto& entry = host.log()[printed];
    // Levels outside 1 to 4 fall back to index 0, printed as "?", which keeps the array index in
    // range.
    const int level = entry.level >= 1 && entry.level <= 4 ? entry.level : 0;
    std::printf("log %s: %s\n", kLevels[level], entry.text.c_str());
  }
}

// Goes to stdout with exit code 0 for --help, and to stderr with exit code 2 when no add-on is
// named. The options are parsed by hand in wmain, so a new one has to be added in both places.
constexpr char kUsage[] =
    "usage: vantor-testhost [--config FILE] [--refuse-version N] [--null-imgui] [--play-frame] ADDON...\n"
    "  --config FILE       the host's settings file (it must exist; the add-ons' settings are saved there)\n"
    "  --refuse-version N  refuse add-ons that register with API version N (may be repeated)\n"
    "  --null-imgui        give the add-ons an ImGui function table of null entries\n"
    "  --play-frame        play a few frames of the game between loading and unloading\n"
    "  -h, --help          print this and exit\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A bad command line: the message, then a pointer to --help; exit 2.
int BadArgument(const std::string& message) {
  std::fprintf(stderr, "vantor-testhost: %s\nrun vantor-testhost --help for the options\n", message.c_str());
  return 2;
}

// A version number: decimal digits only, at most 32 bits.
bool ParseVersion(const std::wstring& text, uint32_t& value) {
  // Ten digits are enough for 4294967295, and the largest ten-digit number fits easily in 64 bits,
  // so the sum below cannot overflow. The limit counts leading zeros too. Without the test for
  // empty text, "" would parse as 0.
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    result = result * 10 + static_cast<uint64_t>(c - L'0');
  }
  // Catches ten-digit numbers beyond 32 bits, such as 4294967296. `value` is written only on
  // success, so a refused text leaves the caller's variable as it was.
  if (result > 0xffffffffu) return false;
  value = static_cast<uint32_t>(result);
  return true;
}

// The system's description of an error code, on one line ("" when it has none).
std::string SystemMessage(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // which is why the address of `buffer` is passed, cast to a plain string pointer. The memory
  // must be released with LocalFree.
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The text is copied before the buffer is freed. A length of 0 means the call failed and gives
  // an empty string, for which wmain prints its own wording.
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages usually end in a line break. Breaks become spaces so that the message fits
  // inside one printed line, then the spaces at the end are trimmed.
  for (auto& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return Narrow(text);
}

namespace host = vantor::host;
using host::Event;
using vantor::testhost::Fire;
using vantor::testhost::GameCommand;

// Halcyon 2's seven replaced compute shaders, then two it keeps.
constexpr uint32_t kReplaced[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d, 0xfed0b2e8, 0x4227b675, 0xd7e6418a};
// The first of these is built on the tone-map layout and the second on the other layout, so the
// add-ons meet a foreign shader in both settings.
constexpr uint32_t kKept[] = {0x12345678, 0x0badf00d};

// Plays a short stretch of the game and prints what the add-ons did.
void PlayFrame(vantor::testhost::TestHost& th, size_t& printed) {
  // The device is declared first because the list, queue and swapchain are built on it; locals are
  // destroyed in reverse order, so it also outlives them.
  vantor::testhost::FakeDevice device(host::device_api::d3d12);
  vantor::testhost::FakeCommandList list(device);
  vantor::testhost::FakeCommandQueue queue(device);
  vantor::testhost::FakeSwapchain swapchain(device, 2, host::resource_desc{});
  swapchain.SetNative(0);  // no display behind it
  host::Device* d = &device;
  host::CommandList* c = &list;
  host::Swapchain* s = &swapchain;
  host::CommandQueue* q = &queue;
  Fire<Event::init_device>(th, d);
  Fire<Event::init_command_list>(th, c);
  Fire<Event::init_swapchain>(th, s, false);
  // Baseline for the last report of this function, which subtracts it from the resources still
  // alive.
  const size_t host_resources = device.LiveResources().size();  // the back buffers

  const host::descriptor_range range{0, 0, 0, 1, host::shader_stage::all, 1,
                                     host::descriptor_type::texture_shader_resource_view};
  const host::pipeline_layout_param table(host::pipeline_layout_param_type::descriptor_table, 1, &range);
  // Six parameters: a constant range at index 0 and descriptor tables at 1 to 5. An add-on that
  // appends one makes seven, with the new one at index 6, and that is what is looked for below.
  std::vector<host::pipeline_layout_param> tone_map_params(6, table);
  tone_map_params[0] = host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute});
  const host::pipeline_layout tone_map = vantor::testhost::GameCreatePipelineLayout(th, device, tone_map_params);
  const host::pipeline_layout other = vantor::testhost::GameCreatePipelineLayout(
      th, device, {host::pipeline_layout_param(host::constant_range{0, 2, 0, 52, host::shader_stage::compute}), table});
  PrintNewLogLines(th, printed);
  // Reads back the layout the device really received, since it may differ from the six parameters
  // requested above.
  const auto* created = device.FindPipelineLayout(tone_map);
  if (created != nullptr && created->params.size() == 7) {
    const auto& slot = created->params[6].push_constants;
    std::printf("frame: tone-map layout: 7 parameters, slot of %u values at b%u space%u\n", slot.count,
                slot.dx_register_index, slot.dx_register_space);
  } else {
    std::printf("frame: tone-map layout: %zu parameters, no slot\n", created != nullptr ? created->params.size() : 0);
  }

  // Owns the shader bytes. `desc.code` points into these vectors, and a std::map does not move its
  // elements when others are added. The bytes are also the reference for the comparison after
  // creation.
  std::map<uint32_t, std::vector<uint8_t>> codes;
  std::map<uint32_t, host::pipeline> pipelines;
  auto make = [&](uint32_t hash, host::pipeline_layout layout) {
    codes[hash] = vantor::testhost::ShaderCodeWithCrc(hash);
    host::shader_desc desc;
    desc.code = codes[hash].data();
    desc.code_size = codes[hash].size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    pipelines[hash] = vantor::testhost::GameCreatePipeline(th, device, layout, {subobject});
  };
  // Seven replaced shaders and one kept shader go on the tone-map layout, one kept shader on the
  // other: nine pipelines in all.
  for (uint32_t hash : kReplaced) make(hash, tone_map);
  make(kKept[0], tone_map);
  make(kKept[1], other);
  size_t changed_at_creation = 0;
  // A program that differs from the bytes handed in was swapped while the pipeline was being
  // created. Pipelines that add-ons create separately show up only in the live count: with 16
  // alive, 16 - 9 = 7 are reported as theirs.
  for (const auto& [hash, pipeline] : pipelines) {
    const auto* p = device.FindPipeline(pipeline);
    const auto* shader = p != nullptr ? p->Shader(host::pipeline_subobject_type::compute_shader) : nullptr;
    if (shader != nullptr && shader->code != codes[hash]) ++changed_at_creation;
  }
  PrintNewLogLines(th, printed);
  std::printf("frame: pipelines: %zu created, %zu carry a replacement program from creation, %zu more by the add-ons\n",
              pipelines.size(), changed_at_creation, device.LivePipelines().size() - pipelines.size());

  size_t dispatches = 0, pushes = 0, binds = 0;
  for (int frame = 0; frame < 3; ++frame) {
    // Drops the previous frame's commands; otherwise the scan below would count them again in
    // every later frame.
    list.ClearCommands();
    // The first shader changes with the frame (indices 0, 1, 2) and the other four repeat, so
    // three frames make 3 * 5 = 15 dispatches. Indices 3 and 4 are created but never dispatched.
    for (uint32_t hash : {kReplaced[frame], kReplaced[5], kReplaced[6], kKept[0], kKept[1]}) {
      GameCommand<Event::bind_pipeline>(th, list, host::pipeline_stage::compute_shader, pipelines[hash]);
      GameCommand<Event::dispatch>(th, list, 8u, 8u, 1u);
      ++dispatches;
    }
    Fire<Event::present>(th, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                         0u, static_cast<const host::rect*>(nullptr));
    th.imgui_recorder().DrawFrame(th);
    // Runs after present and the overlay, so commands that add-ons record on this list during
    // either are counted as well. The origin kept with each command tells theirs from the game's.
    for (size_t i = 0; i < list.Commands().size(); ++i) {
      if (list.OriginOf(i) != vantor::testhost::Origin::addon) continue;
      const std::string_view name = vantor::testhost::CommandName(list.Commands()[i]);
      pushes += name == "push_constants" ? 1 : 0;
      // The add-on's binds of its own pipelines (not the game's bound again).
      if (name == "bind_pipeline") {
        const auto& bind = std::get<vantor::testhost::cmd::BindPipeline>(list.Commands()[i]);
        // An add-on may bind the game's pipeline again after its own work. Such a bind matches a
        // handle in `pipelines` and is left out, so only binds of other pipelines count.
        bool game_pipeline = false;
        for (const auto& [hash, pipeline] : pipelines) game_pipeline = game_pipeline || pipeline == bind.pipeline;
        binds += game_pipeline ? 0 : 1;
      }
    }
  }
  PrintNewLogLines(th, printed);
  std::printf("frame: 3 frames: %zu dispatches, %zu pushes of the injected values, %zu replacement pipelines bound\n",
              dispatches, pushes, binds);
  // BeginFrame clears the recorder, so these two figures describe the third frame alone, while the
  // totals above cover all three.
  std::printf("frame: overlay drawn: %zu ImGui calls, %zu problems\n", th.imgui_recorder().calls().size(),
              th.imgui_recorder().errors().size());

  // Pipelines go before the layouts they were built on, and the device goes last, so add-ons still
  // have a live device while they handle the earlier events.
  for (const auto& [hash, pipeline] : pipelines) vantor::testhost::GameDestroyPipeline(th, device, pipeline);
  vantor::testhost::GameDestroyPipelineLayout(th, device, tone_map);
  vantor::testhost::GameDestroyPipelineLayout(th, device, other);
  Fire<Event::destroy_swapchain>(th, s, false);
  Fire<Event::destroy_command_list>(th, c);
  Fire<Event::destroy_device>(th, d);
  PrintNewLogLines(th, printed);
  std::printf("frame: game objects destroyed, %zu pipelines and %zu resources of the add-ons left alive\n",
              device.LivePipelines().size(), device.LiveResources().size() - host_resources);
}

}  // namespace

// Returns 0 when every add-on loaded, 1 when at least one failed to load, and 2 for a bad command
// line.
int wmain(int argc, wchar_t** argv) {
  vantor::testhost::Options options;
  std::vector<std::wstring> addons;
  bool play_frame = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool takes_value = arg == L"--config" || arg == L"--refuse-version";
    // Checked before the branches, so that their argv[++i] cannot run past the last argument.
    if (takes_value && i + 1 >= argc) return BadArgument(Narrow(arg) + " needs a value");
    if (arg == L"--help" || arg == L"-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == L"--config") {
      const std::wstring path = argv[++i];
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES) {
        return BadArgument("--config: " + Narrow(path) + " does not exist");
      }
      // Must follow the test for INVALID_FILE_ATTRIBUTES: that value has every bit set, so a
      // missing file would otherwise be called a folder.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return BadArgument("--config: " + Narrow(path) + " is a folder, not a settings file");
      }
      options.config_path = Narrow(path);
    } else if (arg == L"--refuse-version") {
      uint32_t version = 0;
      if (!ParseVersion(argv[++i], version)) {
        return BadArgument("--refuse-version: '" + Narrow(argv[i]) + "' is not a version number (0 to 4294967295)");
      }
      options.refused_versions.insert(version);
    } else if (arg == L"--null-imgui") {
      options.null_imgui_table = true;
    } else if (arg == L"--play-frame") {
      play_frame = true;
    } else if (arg.rfind(L"-", 0) == 0 && arg.size() > 1) {
      // rfind with position 0 tests only the start of the argument. A lone "-" is not taken as an
      // option and ends up in the list of add-ons.
      return BadArgument("unknown option: " + Narrow(arg));
    } else {
      addons.push_back(arg);
    }
  }
  if (addons.empty()) return Usage();

  // Built before the first LoadLibraryW and destroyed after the last FreeLibrary, so add-ons have
  // a host to talk to both while they load and while they unload.
  vantor::testhost::TestHost host(options);
  size_t printed = 0;
  std::vector<HMODULE> loaded;
  int failures = 0;
  for (const auto& path : addons) {
    std::printf("loading: %s\n", Narrow(path).c_str());
    HMODULE module = ::LoadLibraryW(path.c_str());
    PrintNewLogLines(host, printed);
    if (module == nullptr) {
      const DWORD error = ::GetLastError();
      const std::string message = SystemMessage(error);
      std::printf("load failed: %s (error %lu: %s)\n", Narrow(BaseName(path)).c_str(), error,
                  message.empty() ? "no description from the system" : message.c_str());
      // One failure does not stop the run: the remaining add-ons are still loaded, and the exit
      // code becomes 1 at the end.
      ++failures;
      continue;
    }
    loaded.push_back(module);
    // The host's list covers all add-ons, so it is filtered by module. One that loaded without
    // registering prints no line here.
    for (const auto& registration : host.registrations()) {
      if (registration.module != module) continue;
      std::printf("registered: %s version %u\n",
                  Narrow(BaseName(vantor::platform::ModuleFileName(module))).c_str(), registration.api_version);
    }
    for (const char* symbol : {"NAME", "DESCRIPTION"}) {
      // The export is a variable holding a string pointer, so GetProcAddress returns the address
      // of that pointer. Both the export and the pointer in it may be null.
      auto* text = reinterpret_cast<const char* const*>(::GetProcAddress(module, symbol));
      std::printf("%s: %s\n", symbol, text != nullptr && *text != nullptr ? *text : "(missing)");
    }
    // Totals over all the add-ons loaded so far, not the share of the one just loaded.
    std::printf("event handlers: %zu, overlays: %zu\n", host.handlers().size(), host.overlays().size());
  }
  if (play_frame && !loaded.empty()) {
    PlayFrame(host, printed);
    PrintNewLogLines(host, printed);
  }
  // Unloads in the reverse of the load order. Messages logged on the way out are printed next, and
  // the counts after them show what is still registered once the modules have been released.
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) ::FreeLibrary(*it);
  PrintNewLogLines(host, printed);
  std::printf("unloaded: %zu add-ons registered, %zu event handlers, %zu overlays\n", host.registrations().size(),
              host.handlers().size(), host.overlays().size());
  return failures == 0 ? 0 : 1;
}
